// POSIX permission bits in tests: the umask for one test, and a file's mode.
#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace tavrin::test_support {

// Sets the process's umask for one test and puts the old one back, so what a
// test expects of a new file's mode does not depend on the shell it ran from.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// The permission bits of a file; 07777 (no such mode) when it cannot be read.
inline mode_t mode_of(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 07777;
  return info.st_mode & 0777;
}

}  // namespace tavrin::test_support
