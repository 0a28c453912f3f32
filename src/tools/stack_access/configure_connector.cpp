#include "tools/stack_access/family.h"

namespace tavrin::tools {

Tool configure_connector_tool() {
  return {"configure_connector", "Not available in this build yet.", {}, false,
          [](const Runtime&, const Args&) { return error_result("configure_connector is not available in this build yet"); }};
}

}  // namespace tavrin::tools
