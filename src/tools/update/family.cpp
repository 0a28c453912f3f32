#include "tools/update/family.h"

namespace tavrin::tools {

Family update_tools() { return {update_mcp_server_tool(), self_update_tool()}; }

}  // namespace tavrin::tools
