/*
 * Builds the environment for child programs by taking this process's own and erasing the variables
 * that unlock it.
 */
#include "proc/child_environment.h"

#include <algorithm>

#include "proc/environment.h"

namespace tavrin::proc {

namespace {

// Only ASCII letters are folded, independent of the locale. The sizes are compared first, so
// `std::equal` cannot read past the end of `b`.
bool same_variable(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
           return upper(x) == upper(y);
         });
}

}  // namespace

Environment without_unlocking_variables(Environment env) {
  // Drops each spelling of a name, "mcp_tavrin_key" included.
  std::erase_if(env, [](const auto& entry) {
    return std::any_of(kUnlockingVariables.begin(), kUnlockingVariables.end(),
                       [&](std::string_view name) { return same_variable(entry.first, name); });
  });
  return env;
}

Environment own_environment() {
  const auto variables = environment_variables();
  return Environment(variables.begin(), variables.end());
}

Environment environment_for_children() { return without_unlocking_variables(own_environment()); }

}  // namespace tavrin::proc
