/*
 * Builds the family by calling each tool's factory once, connector tools first.
 */
#include "tools/stack_access/family.h"

namespace tavrin::tools {

Family stack_access_tools() {
  return {register_in_connector_tool(), unregister_from_connector_tool(), configure_connector_tool(),
          access_info_tool(), configure_autostart_tool()};
}

}  // namespace tavrin::tools
