#include "tools/config_sources/family.h"

namespace tavrin::tools {

Family config_source_tools() { return {}; }

}  // namespace tavrin::tools
