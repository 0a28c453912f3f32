// The one registration table: every tool of the program, in the fixed order
// clients see in `tools/list`. Tool families add their entries here as they
// land; nothing else registers tools in the shipped program.
#pragma once

#include "mcp/tool_registry.h"

namespace tavrin::tools {

void register_tools(mcp::ToolRegistry& registry);

}  // namespace tavrin::tools
