// The four read-only tools an agent calls first on a new host: the host and
// its stack root, the installed platform builds, the infobases the host's
// lists name, and the stack servers installed and registered at the relay.
// No side effects; all plain tools.
#pragma once

#include "tools/tool.h"

namespace tavrin::tools {

Value host_info(const Runtime& runtime);
Value list_platforms();
Value list_infobases();
Value list_mcp_servers(const Runtime& runtime);

Tool host_info_tool();
Tool list_platforms_tool();
Tool list_infobases_tool();
Tool list_mcp_servers_tool();

// In registration order.
Family discovery_tools();

}  // namespace tavrin::tools
