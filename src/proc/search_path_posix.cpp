/*
 * Supplies PATH straight from the environment, its bytes unconverted, and a single empty suffix.
 */
#include <cstdlib>

#include "proc/search_path.h"

namespace tavrin::proc {

std::string path_variable() {
  const char* value = std::getenv("PATH");
  return value == nullptr ? std::string() : std::string(value);
}

std::vector<std::string> program_suffixes() { return {""}; }

}  // namespace tavrin::proc
