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
  void add(ToolDeclaration tool);

  const std::vector<ToolDeclaration>& tools() const { return tools_; }
  const ToolDeclaration* find(const std::string& name) const;

  // The `tools/list` entries: name, title, description, inputSchema and
  // annotations (title and annotations only when declared).
  Json listing() const;

 private:
  std::vector<ToolDeclaration> tools_;
};

}  // namespace tavrin::mcp
