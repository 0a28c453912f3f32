#include "tools/source_load/family.h"

namespace tavrin::tools {

Family source_load_tools() { return {}; }

}  // namespace tavrin::tools
