// The environment the programs this program starts for a caller get (a
// run_shell command, the 1C platform's programs): this program's own without
// the variables that unlock it. The store key would open every stored
// password, the HTTP token every tool; neither program has a use for them.
// The stack's servers keep them: their credential hand-over runs this
// program again, which needs the store key.
#pragma once

#include <array>
#include <string_view>

#include "proc/process.h"

namespace tavrin::proc {

inline constexpr std::array<std::string_view, 2> kUnlockingVariables = {"MCP_TAVRIN_KEY", "MCP_TAVRIN_HTTP_TOKEN"};

// This process's environment as it is now, in UTF-8.
Environment own_environment();

// The environment without the unlocking variables (names compared without
// regard to case, as Windows does).
Environment without_unlocking_variables(Environment env);
Environment environment_for_children();

}  // namespace tavrin::proc
