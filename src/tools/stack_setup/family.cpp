#include "tools/stack_setup/family.h"

namespace tavrin::tools {

Family stack_setup_tools() { return {}; }

}  // namespace tavrin::tools
