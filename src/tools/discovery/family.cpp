/*
 * Builds the discovery family by calling each tool's factory once.
 */
#include "tools/discovery/family.h"

namespace tavrin::tools {

Family discovery_tools() {
  return {host_info_tool(), list_platforms_tool(), list_infobases_tool(), list_mcp_servers_tool()};
}

}  // namespace tavrin::tools
