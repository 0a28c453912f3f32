#include "tools/test_runs/family.h"

namespace tavrin::tools {

Family test_run_tools() { return {}; }

}  // namespace tavrin::tools
