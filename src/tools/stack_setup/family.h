// Putting a stack server in place: its code, environment and dependencies
// (install_mcp_server), and what it reads at start (configure_mcp_server).
#pragma once

#include "tools/common.h"
#include "tools/tool.h"

namespace tavrin::tools {

// In registration order.
Family stack_setup_tools();

}  // namespace tavrin::tools
