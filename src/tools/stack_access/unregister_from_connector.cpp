#include "tools/stack_access/family.h"

namespace tavrin::tools {

Tool unregister_from_connector_tool() {
  return {"unregister_from_connector", "Not available in this build yet.", {}, false,
          [](const Runtime&, const Args&) { return error_result("unregister_from_connector is not available in this build yet"); }};
}

}  // namespace tavrin::tools
