// Finding a program the way a shell does: by its name in the directories the
// PATH variable lists, the first that holds it as a runnable file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::proc {

// The directories of a PATH value, in order: split on ';' on Windows and ':'
// elsewhere, empty entries left out (an empty entry would mean the current
// directory, which is no place to take a program from).
std::vector<std::filesystem::path> search_dirs(std::string_view path_value);

// The process's own PATH as UTF-8; empty when it is unset.
std::string path_variable();

// The first `<dir>/<name>` of the directories that is a regular file (and,
// on POSIX, executable by someone), or nothing. The name is taken as given:
// no suffix such as ".exe" is added.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_value);
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// The suffixes a bare program name is tried with, in order: on Windows those
// PATHEXT lists (".COM;.EXE;.BAT;.CMD" when it is unset), elsewhere only the
// name itself (the empty suffix).
std::vector<std::string> program_suffixes();

}  // namespace tavrin::proc
