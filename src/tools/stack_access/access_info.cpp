#include "tools/stack_access/family.h"

namespace tavrin::tools {

Tool access_info_tool() {
  return {"access_info", "Not available in this build yet.", {}, false,
          [](const Runtime&, const Args&) { return error_result("access_info is not available in this build yet"); }};
}

}  // namespace tavrin::tools
