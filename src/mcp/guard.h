// The error guard around every slow tool: whatever escapes the tool becomes a
// failure result naming the tool, the error's kind and where it arose, so the
// agent gets a readable answer instead of a dropped call.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "mcp/tool.h"

namespace tavrin::mcp {

// Runs the tool and returns its result, or the guard's failure result.
std::string guarded(const std::string& tool_name, const ToolFunction& function, const Args& args);

}  // namespace tavrin::mcp
