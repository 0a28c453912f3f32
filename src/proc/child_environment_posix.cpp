/*
 * Reads the process's environment from the null-terminated `environ` array.
 */
#include <string_view>

#include "proc/child_environment.h"

extern char** environ;

namespace tavrin::proc {

Environment own_environment() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    // Splits at the first '=', so "A=b=c" gives A the value "b=c"; entries without a name are
    // skipped.
    if (equals == std::string_view::npos || equals == 0) continue;
    env.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return env;
}

}  // namespace tavrin::proc
