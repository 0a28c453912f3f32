#pragma once
// What a double reads from its surroundings: its arguments and environment
// variables, and the home directory where the platform keeps per-user files.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fake {

std::vector<std::string> arguments_of(int argc, char** argv);
// Absent when unset or empty.
std::optional<std::string> env_value(const char* name);
// $HOME, else %USERPROFILE%, else the current directory.
std::filesystem::path home_dir();

}  // namespace fake
