/*
 * Reads the process's surroundings through POSIX and copies each text into a string the caller
 * owns.
 */
#include <unistd.h>
#include <cstdlib>

#include "common/environment.h"

extern char** environ;

namespace fake {

std::vector<std::string> arguments_of(int argc, char** argv) {
  std::vector<std::string> arguments;
  // Index 0 is the program's own name.
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::vector<std::string> environment_lines() {
  std::vector<std::string> lines;
  // The array ends with a null pointer, and environ itself can be null after clearenv().
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) lines.emplace_back(*entry);
  return lines;
}

long current_pid() { return static_cast<long>(::getpid()); }

}  // namespace fake
