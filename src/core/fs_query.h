// Questions about the file system where a path that cannot be examined (no
// permission, a broken link, a name too long) counts the same as a path that
// is not there: the answer is "no", never an exception. For the places that
// look around before acting; a step that must know why a path is unusable
// asks std::filesystem itself.
#pragma once

#include <filesystem>

namespace tavrin {

bool exists_quietly(const std::filesystem::path& path);
bool is_directory_quietly(const std::filesystem::path& path);
bool is_regular_file_quietly(const std::filesystem::path& path);
// Whether the path itself is a symbolic link (not followed).
bool is_symlink_quietly(const std::filesystem::path& path);

}  // namespace tavrin
