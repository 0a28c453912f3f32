#include "tools/shell/family.h"

namespace tavrin::tools {

Family shell_tools() { return {run_shell_tool()}; }

}  // namespace tavrin::tools
