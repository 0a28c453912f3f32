// Configuration sources: XML dumps of configurations that the `onec`
// metadata server reads (made, refreshed, registered in etc/onec.configs.yaml,
// listed) and the platform help files the `syntax` server indexes.
#pragma once

#include "tools/tool.h"

namespace tavrin::tools {

// In registration order.
Family config_source_tools();

}  // namespace tavrin::tools
