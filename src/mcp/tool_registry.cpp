#include "mcp/tool_registry.h"

#include <fmt/format.h>

#include "core/errors.h"

namespace tavrin::mcp {

void ToolRegistry::add(ToolDeclaration tool) {
  if (find(tool.name)) throw InternalError(fmt::format("tool '{}' is registered twice", tool.name));
  if (!tool.function) throw InternalError(fmt::format("tool '{}' has no function", tool.name));
  if (tool.slow) {
    for (const auto& param : tool.params)
      if (param.name == "ctx") throw InternalError(fmt::format("{} already has a 'ctx' parameter", tool.name));
  }
  tools_.push_back(std::move(tool));
}

const ToolDeclaration* ToolRegistry::find(const std::string& name) const {
  for (const auto& tool : tools_)
    if (tool.name == name) return &tool;
  return nullptr;
}

Json ToolRegistry::listing() const {
  Json list = Json::array();
  for (const auto& tool : tools_) {
    Json entry = {{"name", tool.name}};
    if (!tool.title.empty()) entry["title"] = tool.title;
    entry["description"] = tool.description;
    entry["inputSchema"] = input_schema(tool.params);
    if (!tool.output_schema.is_null()) entry["outputSchema"] = tool.output_schema;
    if (!tool.annotations.is_null()) entry["annotations"] = tool.annotations;
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace tavrin::mcp
