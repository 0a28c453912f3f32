#include "tools/tool_table.h"

namespace tavrin::tools {

void register_tools(mcp::ToolRegistry& registry) {
  // Discovery, profiles, 1C operations, sources, deploy, install, stack and
  // update tools are added here, in that order, by their families.
  (void)registry;
}

}  // namespace tavrin::tools
