#include "mcp/tool_registry.h"

#include <fmt/format.h>

#include "core/errors.h"

namespace tavrin::mcp {

void ToolRegistry::add(ToolSpec tool) {
  if (find(tool.name)) throw InternalError(fmt::format("tool '{}' is registered twice", tool.name));
  if (!tool.function) throw InternalError(fmt::format("tool '{}' has no function", tool.name));
  if (tool.slow) {
    for (const auto& param : tool.params)
      if (param.name == "ctx") throw InternalError(fmt::format("{} already has a 'ctx' parameter", tool.name));
  }
  tools_.push_back(std::move(tool));
}

const ToolSpec* ToolRegistry::find(const std::string& name) const {
  for (const auto& tool : tools_)
    if (tool.name == name) return &tool;
  return nullptr;
}

Json ToolRegistry::listing() const {
  Json list = Json::array();
  for (const auto& tool : tools_) {
    list.push_back({{"name", tool.name},
                    {"description", tool.description},
                    {"inputSchema", input_schema(tool.params)}});
  }
  return list;
}

}  // namespace tavrin::mcp
