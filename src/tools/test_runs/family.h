// Test runs: an external data processor run in 1C:Enterprise against a
// profile's infobase, watched for modal dialogs and judged by its own report.
#pragma once

#include "tools/common.h"
#include "tools/tool.h"

namespace tavrin::tools {

// In registration order.
Family test_run_tools();

}  // namespace tavrin::tools
