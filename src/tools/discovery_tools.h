// The four read-only tools an agent calls first on a new host: the host and
// its stack root, the installed platform builds, the infobases the host's
// lists name, and the stack servers installed and registered at the relay.
// No side effects; all plain tools.
#pragma once

#include <string>
#include <vector>

#include "mcp/tool.h"

namespace tavrin::tools {

std::string host_info();
std::string list_platforms();
std::string list_infobases();
std::string list_mcp_servers();

std::vector<mcp::ToolSpec> discovery_tools();

}  // namespace tavrin::tools
