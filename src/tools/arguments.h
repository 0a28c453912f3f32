// Checks of a plain tool's arguments that several families share. A plain
// tool has no error guard: an argument refused here reaches the caller as an
// error result through `refusing_bad_arguments`, not as a failed call.
#pragma once

#include <functional>
#include <optional>

#include "tools/tool.h"

namespace tavrin::tools {

// A `port` argument as a port: ToolInputError outside 1..65535.
std::optional<int> port_argument(const Args& args);

// The answer of `run`, or the error result of an argument it refused
// (ToolInputError).
Value refusing_bad_arguments(const std::function<Value()>& run);

}  // namespace tavrin::tools
