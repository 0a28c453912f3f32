// External data processors and reports (.epf/.erf): taken apart into XML
// sources an agent can edit, and assembled back from such sources (a host
// directory or a task sandbox's ext area). Both are designer runs.
#pragma once

#include "tools/tool.h"

namespace tavrin::tools {

// In registration order.
Family processor_tools();

}  // namespace tavrin::tools
