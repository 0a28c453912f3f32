// The one place where a product tool becomes an MCP tool: its result mapping
// is written as YAML here, and a slow tool is wrapped by the error guard here,
// so no tool renders or guards anything itself.
#pragma once

#include "mcp/tool_registry.h"
#include "runtime/runtime.h"
#include "tools/tool.h"

namespace tavrin::tools {

// The tool bound to the runtime it runs with. The runtime must outlive the
// returned declaration.
mcp::ToolSpec bind(Tool tool, const Runtime& runtime);

// Every tool of the program, bound to the runtime, in the order of the tool
// table.
void register_tools(mcp::ToolRegistry& registry, const Runtime& runtime);

}  // namespace tavrin::tools
