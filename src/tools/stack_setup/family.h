// Putting a stack server in place: its code, environment and dependencies
// (install_mcp_server), and what it reads at start (configure_mcp_server).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "operations/server_setup.h"
#include "tools/common.h"
#include "tools/tool.h"

namespace tavrin::tools {

Tool install_mcp_server_tool();
Tool configure_mcp_server_tool();

// In registration order.
Family stack_setup_tools();

}  // namespace tavrin::tools
