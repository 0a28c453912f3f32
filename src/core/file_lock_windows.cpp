#include "core/file_lock.h"

#include <windows.h>

#include <system_error>

#include "core/errors.h"

namespace tavrin {
namespace {

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

FileLock::FileLock(const std::filesystem::path& path) {
  // Shared for reading, writing and deleting: the lock is the byte range
  // below, not the sharing mode, so holders queue instead of failing.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw_file_error("cannot open the lock file", path, last_os_error());
  // The handle is not overlapped, so this waits until the range is free.
  OVERLAPPED at_start{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at_start)) {
    const auto error = last_os_error();
    CloseHandle(file);
    throw_file_error("cannot lock", path, error);
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

FileLock::~FileLock() {
  OVERLAPPED at_start{};
  UnlockFileEx(native(handle_), 0, 1, 0, &at_start);
  CloseHandle(native(handle_));
}

}  // namespace tavrin
