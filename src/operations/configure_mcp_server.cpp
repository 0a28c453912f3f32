#include <array>
#include <string_view>
#include <utility>

#include "core/quote.h"
#include "operations/server_setup.h"
#include "stack/registry.h"

namespace tavrin::operations {
namespace {

using Routine = Value (*)(const Runtime&, const ConfigureRequest&);

// The servers with something to generate; the connector's file is written by
// the connector tools instead.
constexpr std::array<std::pair<std::string_view, Routine>, 3> kRoutines = {{
    {"onec", configure_onec},
    {"rowline", configure_rowline},
    {"syntax", configure_syntax},
}};

}  // namespace

Value configure_mcp_server(const Runtime& runtime, const ConfigureRequest& request) {
  if (!stack::get(request.name))
    return error_result("configure_mcp_server supports known servers only: " + known_servers_text());
  for (const auto& [name, routine] : kRoutines)
    if (name == request.name) return routine(runtime, request);
  return error_result("no configure routine for " + quoted_literal(request.name));
}

}  // namespace tavrin::operations
