/*
 * Builds the copy family: the clone tool first, then the test-copy tool.
 */
#include "tools/copies/family.h"

namespace tavrin::tools {

Family copy_tools() { return {clone_infobase_tool(), prepare_test_copy_tool()}; }

}  // namespace tavrin::tools
