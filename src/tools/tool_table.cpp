#include "tools/tool_table.h"

#include "tools/discovery_tools.h"
#include "tools/profile_tools.h"

namespace tavrin::tools {

void register_tools(mcp::ToolRegistry& registry) {
  // #1-#4: host_info, list_platforms, list_infobases, list_mcp_servers.
  for (auto& tool : discovery_tools()) registry.add(std::move(tool));
  // #5-#8: list_profiles, describe_profile, set_profile, delete_profile.
  for (auto& tool : profile_tools()) registry.add(std::move(tool));
  // 1C operations, sources, deploy, install, stack and update tools follow, in that order, by their families.
}

}  // namespace tavrin::tools
