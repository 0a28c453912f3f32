#include "core/file_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <system_error>

#include "core/atomic_file.h"
#include "core/errors.h"

namespace tavrin {
namespace fs = std::filesystem;
namespace {

constexpr mode_t kCopyModeBits = S_IRWXU | S_IRWXG | S_IRWXO;
// Random names almost never collide; a few tries cover the rare one that does.
constexpr int kCopyNameTries = 16;
// The kernel moves at most about 2 GiB per call whatever is asked for.
constexpr std::size_t kRangeChunk = std::size_t{1} << 30;
constexpr std::size_t kBufferSize = std::size_t{1} << 20;

[[noreturn]] void fail_copy(const char* what, const fs::path& path, const fs::path& other, int error) {
  if (other.empty()) throw_file_error(what, path, error);
  throw_file_error(what, path, other, errno_code(error));
}

[[noreturn]] void fail_copy_exists(const fs::path& destination) {
  throw fs::filesystem_error("the destination already exists", destination,
                             std::make_error_code(std::errc::file_exists));
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes the file, giving the error a late write-back may report there.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 || errno == EINTR ? 0 : errno;
  }

 private:
  int fd_;
};

// The temporary copy: removed again unless it was moved into place, so a
// failure anywhere (the full disk, the test hook) leaves nothing behind.
class PartialCopy {
 public:
  PartialCopy(fs::path path, int fd) : path_(std::move(path)), file_(fd) {}
  ~PartialCopy() {
    if (!placed_) ::unlink(path_.c_str());
  }
  PartialCopy(const PartialCopy&) = delete;
  PartialCopy& operator=(const PartialCopy&) = delete;

  const fs::path& path() const { return path_; }
  Descriptor& file() { return file_; }
  void placed() { placed_ = true; }

 private:
  fs::path path_;
  Descriptor file_;
  bool placed_ = false;
};

// Owner-only until it is complete: the copy of a base must not be readable
// by anyone the source would not let read it, not even for a moment.
std::unique_ptr<PartialCopy> create_temporary(const fs::path& destination) {
  int error = EEXIST;
  for (int attempt = 0; attempt < kCopyNameTries && error == EEXIST; ++attempt) {
    fs::path temporary = atomic_file_detail::temporary_sibling(destination);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) return std::make_unique<PartialCopy>(std::move(temporary), fd);
    error = errno;
  }
  fail_copy("cannot create a temporary file for", destination, {}, error);
}

// Plain reads and writes, for the file systems the kernel cannot copy within.
void copy_by_reading(int from, int to, const fs::path& source, const fs::path& temporary) {
  const auto buffer = std::make_unique<char[]>(kBufferSize);
  for (;;) {
    const ssize_t got = ::read(from, buffer.get(), kBufferSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail_copy("cannot read", source, {}, errno);
    }
    if (got == 0) return;
    for (ssize_t done = 0; done < got;) {
      const ssize_t written = ::write(to, buffer.get() + done, static_cast<std::size_t>(got - done));
      if (written < 0) {
        if (errno == EINTR) continue;
        fail_copy("cannot write", temporary, {}, errno);
      }
      done += written;
    }
  }
}

// The kernel copies within the file system (or between some), without the
// bytes passing through this process; falls back to reading and writing when
// it cannot do it between these two files at all.
void copy_contents(int from, int to, const fs::path& source, const fs::path& temporary) {
  bool copied_any = false;
  for (;;) {
    const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, kRangeChunk, 0);
    if (copied > 0) {
      copied_any = true;
      continue;
    }
    if (copied == 0) return;
    if (errno == EINTR) continue;
    const bool unsupported =
        errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL || errno == EBADF;
    if (copied_any || !unsupported) fail_copy("cannot copy", source, temporary, errno);
    return copy_by_reading(from, to, source, temporary);
  }
}

// Moves the complete copy into place unless something is there by now.
void place(const fs::path& temporary, const fs::path& destination) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno == EEXIST) fail_copy_exists(destination);
  // A file system without the no-replace rename: a hard link never replaces
  // either, and the temporary name is then dropped.
  if (errno != EINVAL && errno != ENOSYS) fail_copy("cannot move the copy into place", temporary, destination, errno);
  if (::link(temporary.c_str(), destination.c_str()) != 0) {
    if (errno == EEXIST) fail_copy_exists(destination);
    fail_copy("cannot move the copy into place", temporary, destination, errno);
  }
  ::unlink(temporary.c_str());
}

}  // namespace

FileCopyOutcome copy_file_no_replace(const fs::path& source, const fs::path& destination,
                                     const FileCopyOptions& options) {
  struct stat existing {};
  if (::lstat(destination.c_str(), &existing) == 0) fail_copy_exists(destination);

  Descriptor from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (from.get() < 0) fail_copy("cannot open", source, {}, errno);
  struct stat info {};
  if (::fstat(from.get(), &info) != 0) fail_copy("cannot examine", source, {}, errno);
  if (!S_ISREG(info.st_mode)) fail_copy("not a regular file", source, {}, EINVAL);

  const auto temporary = create_temporary(destination);
  const int to = temporary->file().get();
  FileCopyOutcome outcome;
  // A reflink shares the source's blocks: instant and taking no space until
  // either file changes. Any refusal just means the bytes are copied.
  if (::ioctl(to, FICLONE, from.get()) == 0) {
    outcome.reflinked = true;
  } else {
    copy_contents(from.get(), to, source, temporary->path());
  }

  struct stat written {};
  if (::fstat(to, &written) != 0) fail_copy("cannot examine", temporary->path(), {}, errno);
  outcome.bytes = static_cast<std::uintmax_t>(written.st_size);

  if (::fchmod(to, info.st_mode & kCopyModeBits) != 0) fail_copy("cannot set the permissions of", temporary->path(), {}, errno);
  // Last, since any write after it would move the modification time again.
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (::futimens(to, times) != 0) fail_copy("cannot set the time stamps of", temporary->path(), {}, errno);
  if (const int error = temporary->file().close()) fail_copy("cannot write", temporary->path(), {}, error);

  if (options.before_place) options.before_place();
  place(temporary->path(), destination);
  temporary->placed();
  return outcome;
}

}  // namespace tavrin
