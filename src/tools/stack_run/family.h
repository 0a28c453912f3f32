// Running installed stack servers as background processes of their own:
// start, stop, status, and the boot definition an operator applies.
#pragma once

#include "tools/common.h"
#include "tools/tool.h"

namespace tavrin::tools {

// In registration order.
Family stack_run_tools();

}  // namespace tavrin::tools
