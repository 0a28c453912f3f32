#include "tools/processors/family.h"

namespace tavrin::tools {

Family processor_tools() { return {}; }

}  // namespace tavrin::tools
