#include "tools/test_runs/family.h"

namespace tavrin::tools {

Family test_run_tools() { return {run_tests_tool()}; }

}  // namespace tavrin::tools
