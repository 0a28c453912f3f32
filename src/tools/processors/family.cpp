#include "tools/processors/family.h"

namespace tavrin::tools {

Family processor_tools() { return {dump_external_processor_tool(), build_external_processor_tool()}; }

}  // namespace tavrin::tools
