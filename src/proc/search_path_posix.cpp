#include <cstdlib>

#include "proc/search_path.h"

namespace tavrin::proc {

std::string path_variable() {
  const char* value = std::getenv("PATH");
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace tavrin::proc
