// Whole trees moved and removed during an update: a server's directory set
// aside and put back, the state it keeps carried from the old tree into the
// new one. Both tolerate what Windows puts in the way: repository objects are
// read-only there, and a read-only file cannot be deleted until it is made
// writable.
#pragma once

#include <filesystem>

namespace tavrin::install {

// Removes the file, link or directory tree; a missing path is no error. An
// entry whose removal is refused is made writable and removed again. Throws
// std::filesystem::filesystem_error for what still cannot be removed.
void remove_tree(const std::filesystem::path& path);

// Moves `from` onto `to` in one rename, first removing whatever is at `to`
// and creating its parent directories. Both must be on one volume.
void move_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tavrin::install
