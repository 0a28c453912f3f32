#include "tools/stack_access/family.h"

namespace tavrin::tools {

Tool register_in_connector_tool() {
  return {"register_in_connector", "Not available in this build yet.", {}, false,
          [](const Runtime&, const Args&) { return error_result("register_in_connector is not available in this build yet"); }};
}

}  // namespace tavrin::tools
