/*
 * Builds the family from one factory call for each tool.
 */
#include "tools/stack_run/family.h"

namespace tavrin::tools {

Family stack_run_tools() {
  return {start_service_tool(), stop_service_tool(), service_status_tool(), generate_autostart_tool()};
}

}  // namespace tavrin::tools
