// The tools a server offers, in registration order (which is the order
// `tools/list` shows). Registration refuses programming errors up front, so a
// server with a malformed tool never starts.
#pragma once

#include <string>
#include <vector>

#include "mcp/tool.h"

namespace tavrin::mcp {

class ToolRegistry {
 public:
  // Adds a tool. Throws InternalError for a duplicate name, for a parameter
  // named `ctx` on a slow tool (the wrapper owns that name), or for a tool
  // without a function.
  void add(ToolSpec tool);

  const std::vector<ToolSpec>& tools() const { return tools_; }
  const ToolSpec* find(const std::string& name) const;

  // The `tools/list` entries: name, description, inputSchema.
  Json listing() const;

 private:
  std::vector<ToolSpec> tools_;
};

}  // namespace tavrin::mcp
