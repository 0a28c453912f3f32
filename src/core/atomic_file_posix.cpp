#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/errors.h"

namespace tavrin {
namespace fs = std::filesystem;
namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
constexpr mode_t kPermissionBits = S_IRWXU | S_IRWXG | S_IRWXO;
constexpr mode_t kUsualNewFile = kOwnerOnly | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
// Random names almost never collide; a few tries cover the rare one that does.
constexpr int kNameTries = 16;

[[noreturn]] void fail(const char* what, const fs::path& path, const fs::path& other, int error) {
  if (other.empty()) throw_file_error(what, path, error);
  throw_file_error(what, path, other, errno_code(error));
}

// The temporary file while it is being written: removed again unless it was
// renamed over the target, so a failure anywhere (the test hook included)
// leaves nothing behind.
class Temporary {
 public:
  Temporary(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~Temporary() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  const fs::path& path() const { return path_; }
  int fd() const { return fd_; }
  // Closes the file, giving the error a late write-back may report there.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 || errno == EINTR ? 0 : errno;
  }
  void renamed() { renamed_ = true; }

 private:
  fs::path path_;
  int fd_;
  bool renamed_ = false;
};

// The permissions the new file is to end with.
struct Permissions {
  mode_t mode;
  // False for a usual new file: the umask then has its say, as it has for
  // any file a program creates.
  bool exact;
  // The replaced file's owner and group, kept where this process may.
  bool keep_owner;
  uid_t owner;
  gid_t group;
};

Permissions permissions_for(const fs::path& path, FileAccess access) {
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    mode_t mode = old.st_mode & kPermissionBits;
    if (access == FileAccess::owner_only) mode &= kOwnerOnly;
    return {mode, true, true, old.st_uid, old.st_gid};
  }
  if (access == FileAccess::owner_only) return {kOwnerOnly, true, false, 0, 0};
  return {kUsualNewFile, false, false, 0, 0};
}

// Created with the final mode (or narrower, through the umask) from the
// start, so the bytes are never readable by anyone the target would not let
// read them.
Temporary create_temporary(const fs::path& path, const Permissions& permissions) {
  int error = EEXIST;
  for (int attempt = 0; attempt < kNameTries && error == EEXIST; ++attempt) {
    fs::path temporary = atomic_file_detail::temporary_sibling(path);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions.mode);
    if (fd >= 0) return Temporary(std::move(temporary), fd);
    error = errno;
  }
  fail("cannot create a temporary file for", path, {}, error);
}

void apply(const Temporary& temporary, const Permissions& permissions) {
  struct stat fresh {};
  if (permissions.keep_owner && ::fstat(temporary.fd(), &fresh) == 0 &&
      (fresh.st_uid != permissions.owner || fresh.st_gid != permissions.group)) {
    // Only root may give a file away; anyone may keep the group if a member.
    // Either way a failure leaves this process's own user, which can read it.
    if (::fchown(temporary.fd(), permissions.owner, permissions.group) != 0) {
      [[maybe_unused]] const int ignored = ::fchown(temporary.fd(), static_cast<uid_t>(-1), permissions.group);
    }
  }
  // After a change of owner, since that may clear mode bits; the umask only
  // ever narrowed the mode, so this can only widen it up to the target's.
  if (permissions.exact && ::fchmod(temporary.fd(), permissions.mode) != 0)
    fail("cannot set the permissions of", temporary.path(), {}, errno);
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// Makes the rename itself durable: until the directory is flushed, a power
// cut may bring back the old entry, or none.
void flush_directory(const fs::path& path) {
  const fs::path directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("cannot flush the directory of", path, directory, errno);
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  // Some file systems cannot flush a directory at all; nothing more can be done there.
  if (result != 0 && error != EINVAL && error != ENOTSUP && error != EROFS)
    fail("cannot flush the directory of", path, directory, error);
}

}  // namespace

void write_file_atomically(const fs::path& path, std::string_view bytes, const AtomicWriteOptions& options) {
  const Permissions permissions = permissions_for(path, options.access);
  Temporary temporary = create_temporary(path, permissions);
  apply(temporary, permissions);

  if (const int error = write_all(temporary.fd(), bytes)) fail("cannot write file", path, temporary.path(), error);
  if (options.durable && ::fsync(temporary.fd()) != 0) fail("cannot flush file", path, temporary.path(), errno);
  if (const int error = temporary.close()) fail("cannot write file", path, temporary.path(), error);

  if (options.before_rename) options.before_rename();

  if (::rename(temporary.path().c_str(), path.c_str()) != 0)
    fail("cannot replace file", temporary.path(), path, errno);
  temporary.renamed();
  if (options.durable) flush_directory(path);
}

}  // namespace tavrin
