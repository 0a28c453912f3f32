// Whole-file writes that a reader never sees half done: the bytes go to a
// temporary sibling first, which is then renamed over the target. Not a lock:
// of two concurrent writers of one file the later rename wins.
#pragma once

#include <filesystem>
#include <string_view>

namespace tavrin {

// Replaces the file with the bytes through a uniquely named temporary file in
// the same directory. The directory must exist. Throws
// std::filesystem::filesystem_error when the file cannot be written; the
// temporary file is removed then and the target keeps its old content.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tavrin
