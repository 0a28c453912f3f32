// The program's tools in their published order: the families concatenated.
#pragma once

#include "tools/tool.h"

namespace tavrin::tools {

Family tool_table();

}  // namespace tavrin::tools
