#include "core/atomic_file.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <system_error>

#include "core/access_list_windows.h"
#include "core/errors.h"

namespace tavrin {
namespace fs = std::filesystem;
namespace {

// Random names almost never collide; a few tries cover the rare one that does.
constexpr int kNameTries = 16;
// A reader that opened the target without sharing deletion (most do) blocks
// the replace for as long as it reads; waiting briefly covers that and the
// scanners that open every new file.
constexpr int kReplaceTries = 20;
constexpr DWORD kReplacePauseMs = 50;

[[noreturn]] void fail(const char* what, const fs::path& path, const fs::path& other, DWORD error) {
  if (other.empty()) throw_file_error(what, path, windows_error_code(error));
  throw_file_error(what, path, other, windows_error_code(error));
}

// The access list of the file being replaced, to carry over to its
// successor: a rename keeps the temporary file's own, not the target's.
struct KeptAccess {
  LocalMemory descriptor;
  PACL list = nullptr;
  bool is_protected = false;
};

std::unique_ptr<KeptAccess> access_of(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
  auto kept = std::make_unique<KeptAccess>();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, &kept->list, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) fail("cannot read the access list of", path, {}, error);
  kept->descriptor.reset(descriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(descriptor, &control, &revision))
    kept->is_protected = (control & SE_DACL_PROTECTED) != 0;
  return kept;
}

// The temporary file while it is being written: deleted again unless it was
// renamed over the target, so a failure anywhere (the test hook included)
// leaves nothing behind.
class Temporary {
 public:
  Temporary(fs::path path, HANDLE handle) : path_(std::move(path)), handle_(handle) {}
  ~Temporary() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    if (!renamed_) DeleteFileW(path_.c_str());
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  const fs::path& path() const { return path_; }
  HANDLE handle() const { return handle_; }
  bool close() {
    const BOOL closed = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed != 0;
  }
  void renamed() { renamed_ = true; }

 private:
  fs::path path_;
  HANDLE handle_;
  bool renamed_ = false;
};

// Created with the given access (none: the directory's inherited one). A file
// that is to get another list is created owner-only, the narrowest there is,
// so no one else can open it before it has its final list and then read along.
Temporary create_temporary(const fs::path& path, PSECURITY_DESCRIPTOR descriptor) {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kNameTries && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
       ++attempt) {
    fs::path temporary = atomic_file_detail::temporary_sibling(path);
    const HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE | WRITE_DAC | READ_CONTROL, 0, &attributes,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return Temporary(std::move(temporary), handle);
    error = GetLastError();
  }
  fail("cannot create a temporary file for", path, {}, error);
}

// Gives the temporary file the replaced file's access list. One that was not
// protected takes the directory's inheritable entries afresh, as the old file
// had them.
void apply(const Temporary& temporary, const KeptAccess& kept) {
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      (kept.is_protected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const DWORD error =
      SetSecurityInfo(temporary.handle(), SE_FILE_OBJECT, what, nullptr, nullptr, kept.list, nullptr);
  if (error != ERROR_SUCCESS) fail("cannot set the access list of", temporary.path(), {}, error);
}

void write_all(const Temporary& temporary, const fs::path& path, std::string_view bytes) {
  constexpr std::size_t kChunk = 1u << 30;
  while (!bytes.empty()) {
    const DWORD wanted = static_cast<DWORD>(bytes.size() < kChunk ? bytes.size() : kChunk);
    DWORD written = 0;
    if (!WriteFile(temporary.handle(), bytes.data(), wanted, &written, nullptr))
      fail("cannot write file", path, temporary.path(), GetLastError());
    bytes.remove_prefix(written);
  }
}

// Write-through makes the rename durable before the call returns, which is
// what flushing the directory does on POSIX.
void replace(const Temporary& temporary, const fs::path& path, bool durable) {
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(temporary.path().c_str(), path.c_str(), flags)) return;
    const DWORD error = GetLastError();
    const bool busy = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    if (!busy || attempt == kReplaceTries) fail("cannot replace file", temporary.path(), path, error);
    Sleep(kReplacePauseMs);
  }
}

}  // namespace

void write_file_atomically(const fs::path& path, std::string_view bytes, const AtomicWriteOptions& options) {
  const auto kept = options.access == FileAccess::usual ? access_of(path) : nullptr;
  // A usual new file gets the directory's inherited access, as any file a
  // program creates there does; the other two start owner-only.
  const bool starts_owner_only = options.access == FileAccess::owner_only || kept;
  const LocalMemory owner_only = starts_owner_only ? owner_only_descriptor() : LocalMemory();
  Temporary temporary = create_temporary(path, owner_only.get());
  if (kept) apply(temporary, *kept);

  write_all(temporary, path, bytes);
  if (options.durable && !FlushFileBuffers(temporary.handle()))
    fail("cannot flush file", path, temporary.path(), GetLastError());
  if (!temporary.close()) fail("cannot write file", path, temporary.path(), GetLastError());

  if (options.before_rename) options.before_rename();

  replace(temporary, path, options.durable);
  temporary.renamed();
}

}  // namespace tavrin
