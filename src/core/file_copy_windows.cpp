#include "core/file_copy.h"

#include <windows.h>

#include <memory>
#include <system_error>

#include "core/atomic_file.h"
#include "core/errors.h"

namespace tavrin {
namespace fs = std::filesystem;
namespace {

// Random names almost never collide; a few tries cover the rare one that does.
constexpr int kCopyNameTries = 16;

[[noreturn]] void fail_copy(const char* what, const fs::path& path, const fs::path& other, DWORD error) {
  if (other.empty()) throw_file_error(what, path, windows_error_code(error));
  throw_file_error(what, path, other, windows_error_code(error));
}

[[noreturn]] void fail_copy_exists(const fs::path& destination) {
  throw fs::filesystem_error("the destination already exists", destination,
                             std::make_error_code(std::errc::file_exists));
}

bool already_exists(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

// The temporary copy: deleted again unless it was moved into place, so a
// failure anywhere (the full disk, the test hook) leaves nothing behind.
class PartialCopy {
 public:
  explicit PartialCopy(fs::path path) : path_(std::move(path)) {}
  ~PartialCopy() {
    if (!placed_) {
      // CopyFileExW may leave a read-only copy, which DeleteFileW refuses.
      SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path_.c_str());
    }
  }
  PartialCopy(const PartialCopy&) = delete;
  PartialCopy& operator=(const PartialCopy&) = delete;

  const fs::path& path() const { return path_; }
  void placed() { placed_ = true; }

 private:
  fs::path path_;
  bool placed_ = false;
};

std::uintmax_t size_of(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
    fail_copy("cannot examine", path, {}, GetLastError());
  return (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

FileCopyOutcome copy_file_no_replace(const fs::path& source, const fs::path& destination,
                                     const FileCopyOptions& options) {
  if (GetFileAttributesW(destination.c_str()) != INVALID_FILE_ATTRIBUTES) fail_copy_exists(destination);
  const DWORD source_attributes = GetFileAttributesW(source.c_str());
  if (source_attributes == INVALID_FILE_ATTRIBUTES) fail_copy("cannot open", source, {}, GetLastError());
  if (source_attributes & FILE_ATTRIBUTE_DIRECTORY) fail_copy("not a regular file", source, {}, ERROR_INVALID_PARAMETER);

  // CopyFileExW keeps the contents, the attributes and the time of the last
  // write; it refuses a temporary name that is taken, so a clash just draws
  // another one.
  DWORD error = ERROR_FILE_EXISTS;
  std::unique_ptr<PartialCopy> temporary;
  for (int attempt = 0; attempt < kCopyNameTries && already_exists(error); ++attempt) {
    auto candidate = std::make_unique<PartialCopy>(atomic_file_detail::temporary_sibling(destination));
    if (CopyFileExW(source.c_str(), candidate->path().c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
      temporary = std::move(candidate);
      break;
    }
    error = GetLastError();
    // A name that was taken belongs to someone else: it must not be deleted.
    if (already_exists(error)) candidate->placed();
  }
  if (!temporary) fail_copy("cannot copy", source, destination, error);

  FileCopyOutcome outcome;
  outcome.bytes = size_of(temporary->path());
  if (options.before_place) options.before_place();

  // Without MOVEFILE_REPLACE_EXISTING the move never replaces a file that
  // appeared meanwhile; write-through makes it durable before it returns.
  if (!MoveFileExW(temporary->path().c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD move_error = GetLastError();
    if (already_exists(move_error)) fail_copy_exists(destination);
    fail_copy("cannot move the copy into place", temporary->path(), destination, move_error);
  }
  temporary->placed();
  return outcome;
}

}  // namespace tavrin
