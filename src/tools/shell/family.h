// The raw shell: the last resort when no dedicated tool fits, behind its two
// settings, a dry run by default, masking and the audit log.
#pragma once

#include "tools/common.h"
#include "tools/tool.h"

namespace tavrin::tools {

// In registration order.
Family shell_tools();

}  // namespace tavrin::tools
