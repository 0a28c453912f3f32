#include "tools/stack_setup/family.h"

namespace tavrin::tools {

Family stack_setup_tools() { return {install_mcp_server_tool(), configure_mcp_server_tool()}; }

}  // namespace tavrin::tools
