#include "tools/registration.h"

#include <utility>

#include "tools/guard.h"
#include "tools/tool_table.h"

namespace tavrin::tools {

mcp::ToolSpec bind(Tool tool, const Runtime& runtime) {
  mcp::ToolFunction function;
  if (tool.slow) {
    function = [name = tool.name, run = std::move(tool.run), &runtime](const Args& args) {
      return guarded(name, [&] { return make_result(run(runtime, args)); });
    };
  } else {
    // A plain tool's failure reaches the MCP layer, which answers a failed
    // call carrying the error's text.
    function = [run = std::move(tool.run), &runtime](const Args& args) { return make_result(run(runtime, args)); };
  }
  return {std::move(tool.name), std::move(tool.description), std::move(tool.params), tool.slow, std::move(function)};
}

void register_tools(mcp::ToolRegistry& registry, const Runtime& runtime) {
  for (auto& tool : tool_table()) registry.add(bind(std::move(tool), runtime));
}

}  // namespace tavrin::tools
