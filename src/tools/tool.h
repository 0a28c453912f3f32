// What a product tool is: its declaration (name, description, parameters,
// whether it is slow) and a plain synchronous function from the runtime and
// the arguments to the result mapping. The command line and other tools call
// these functions directly; only the registration wrapper writes YAML, runs
// the error guard and knows about threads.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/yaml_result.h"
#include "mcp/tool.h"
#include "runtime/runtime.h"

namespace tavrin::tools {

using mcp::Args;
using mcp::Param;
using mcp::ParamType;

using ToolRun = std::function<Value(const Runtime&, const Args&)>;

struct Tool {
  std::string name{};
  std::string description{};
  std::vector<Param> params{};
  // Slow tools send progress heartbeats and answer any failure with the
  // guard's error result.
  bool slow = false;
  ToolRun run{};
};

// One family's tools in their registration order.
using Family = std::vector<Tool>;

}  // namespace tavrin::tools
