#include "tools/deploy/family.h"

namespace tavrin::tools {

Family deploy_tools() { return {}; }

}  // namespace tavrin::tools
