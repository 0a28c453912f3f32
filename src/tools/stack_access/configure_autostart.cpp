#include "tools/stack_access/family.h"

namespace tavrin::tools {

Tool configure_autostart_tool() {
  return {"configure_autostart", "Not available in this build yet.", {}, false,
          [](const Runtime&, const Args&) { return error_result("configure_autostart is not available in this build yet"); }};
}

}  // namespace tavrin::tools
