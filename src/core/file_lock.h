// An exclusive advisory lock on a lock file, held for the object's life. It
// serialises whoever reads, changes and rewrites one shared file, across
// processes and across threads alike (each holder opens the lock file anew).
// Advisory: it keeps out only those who take it too. The system drops it when
// the holding process ends, however it ends, so a crash never leaves a stale lock.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tavrin {

class FileLock {
 public:
  // Creates the lock file if there is none (readable by its owner only on
  // POSIX, so no other user can take the lock and stall the writers) and
  // waits until the lock is held. The directory must exist. Throws
  // std::filesystem::filesystem_error when the file cannot be opened or locked.
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  // The open lock file: a descriptor on POSIX, a handle on Windows.
  std::intptr_t handle_;
};

}  // namespace tavrin
