// The error guard around every tool: whatever escapes the tool becomes a
// failure result naming the tool, the error's kind and where it arose, so the
// agent gets a readable answer instead of a dropped call, from a plain tool
// and a slow one alike.
#pragma once

#include <functional>
#include <string>

#include "core/yaml_result.h"

namespace tavrin::tools {

// Masks a text that leaves the program (the failure's text in the server log).
using TextMask = std::function<std::string(std::string)>;

// Runs the body and returns its answer, or the guard's error result. The
// failure's text is logged through `mask` when one is given.
Value guarded_answer(const std::string& tool_name, const std::function<Value()>& body, const TextMask& mask = {});

// Runs the body and returns its YAML text, or the guard's error result.
std::string guarded(const std::string& tool_name, const std::function<std::string()>& body);

}  // namespace tavrin::tools
