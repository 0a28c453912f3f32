// Deploying an agent's extension: its sources arrive through the calls into
// a task sandbox, are read back and listed, pass the gate (loaded into a
// scratch copy and compile-checked) and only then are published.
#pragma once

#include "tools/tool.h"

namespace tavrin::tools {

// In registration order.
Family deploy_tools();

}  // namespace tavrin::tools
