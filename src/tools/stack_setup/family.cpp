#include "tools/stack_setup/family.h"

#include <algorithm>

#include "core/quote.h"
#include "stack/registry.h"

namespace tavrin::tools {

std::string known_servers_text() {
  std::vector<std::string> names;
  for (const auto& spec : stack::KNOWN) names.push_back(spec.name);
  std::sort(names.begin(), names.end());
  return quoted_list(names);
}

Family stack_setup_tools() { return {install_mcp_server_tool(), configure_mcp_server_tool()}; }

}  // namespace tavrin::tools
