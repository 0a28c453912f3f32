#include "core/file_stamp.h"

#include <windows.h>

namespace tavrin {
namespace {

std::uint64_t joined(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& file) {
  // Opened for its attributes only and sharing everything, so a writer or a
  // rename of the file at this moment is not disturbed.
  const HANDLE handle = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!known) return std::nullopt;
  return FileStamp{
      .volume = info.dwVolumeSerialNumber,
      .identity = joined(info.nFileIndexHigh, info.nFileIndexLow),
      .size = joined(info.nFileSizeHigh, info.nFileSizeLow),
      .modified = static_cast<std::int64_t>(joined(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)),
  };
}

}  // namespace tavrin
