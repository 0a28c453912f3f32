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
// Every variable of the environment as NAME=value, in the order the system
// keeps them.
std::vector<std::string> environment_lines();
// $HOME, else %USERPROFILE%, else the current directory.
std::filesystem::path home_dir();
// This process's id.
long current_pid();

}  // namespace fake
