#include "tools/stack_run/family.h"

namespace tavrin::tools {

Family stack_run_tools() { return {}; }

}  // namespace tavrin::tools
