/*
 * Walks the C library's environ array and splits each entry at its first equals sign.
 */
#include "proc/environment.h"

#include <string_view>

#include <unistd.h>

namespace tavrin::proc {

std::vector<std::pair<std::string, std::string>> environment_variables() {
  std::vector<std::pair<std::string, std::string>> variables;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    // An entry without a name is skipped; "A=b=c" gives "A" and "b=c".
    if (equals == std::string_view::npos || equals == 0) continue;
    variables.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  return variables;
}

}  // namespace tavrin::proc
