// The error guard around every slow tool: whatever escapes the tool becomes a
// failure result naming the tool, the error's kind and where it arose, so the
// agent gets a readable answer instead of a dropped call.
#pragma once

#include <functional>
#include <string>

namespace tavrin::tools {

// Runs the body and returns its YAML text, or the guard's error result.
std::string guarded(const std::string& tool_name, const std::function<std::string()>& body);

}  // namespace tavrin::tools
