#include "tools/shell/family.h"

namespace tavrin::tools {

Family shell_tools() { return {}; }

}  // namespace tavrin::tools
