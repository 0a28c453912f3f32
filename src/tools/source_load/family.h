// The way back from a configuration dump into an infobase: which objects a
// dump holds, loading the dump (or named objects, with a task's overlay on
// top) followed by a module check, and the module check on its own.
#pragma once

#include "tools/tool.h"

namespace tavrin::tools {

// In registration order.
Family source_load_tools();

}  // namespace tavrin::tools
