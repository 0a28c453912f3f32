// Giving back the disk space of a file's beginning while the rest is still
// being read: a reader that streams a very large file into a second file
// (a masked copy, say) then never holds both in full on the disk.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tavrin {

// Frees the blocks of the file's first `bytes` bytes; the file keeps its size
// and reads there give zeros. Best effort: where the file system cannot free
// part of a file (or on Windows, where files are not sparse unless made so)
// nothing changes.
void release_file_prefix(const std::filesystem::path& file, std::uintmax_t bytes);

}  // namespace tavrin
