// What tells one version of a file from another without reading it: the
// file's identity on its volume (a file replaced atomically is a new file
// with a new identity), its size, and its modification time at the system's
// full resolution. The C runtime's stat on Windows keeps only whole seconds,
// so two rewrites within one second of the same size would look alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tavrin {

struct FileStamp {
  std::uint64_t volume = 0;
  std::uint64_t identity = 0;
  std::uint64_t size = 0;
  // In the system's own units (nanoseconds on POSIX, 100 ns on Windows).
  std::int64_t modified = 0;

  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file, or nothing when it cannot be examined.
std::optional<FileStamp> file_stamp(const std::filesystem::path& file);

}  // namespace tavrin
