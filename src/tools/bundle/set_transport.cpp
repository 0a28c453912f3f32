#include <fmt/format.h>

#include "core/fs_query.h"
#include "core/paths.h"
#include "core/transport.h"
#include "install/settings_edit.h"
#include "tools/bundle/access_or_error.h"
#include "tools/bundle/stack_changes.h"

namespace tavrin::tools {

Value set_transport(Runtime& runtime, std::string_view transport) {
  const auto chosen = parse_transport(transport);
  if (!chosen)
    return {{"error", fmt::format("transport must be one of ['sse', 'stdio', 'streamable-http'], got '{}'", transport)}};
  const auto file = runtime.layout.tavrin_yaml();
  if (!exists_quietly(file))
    return {{"error", fmt::format("{} not found — this stack was never installed", path_to_utf8(file))}};

  const Transport was = runtime.settings.transport;
  install::set_key(file, "transport", transport_name(*chosen));
  runtime.settings.transport = *chosen;
  return {{"transport", transport_name(*chosen)},
          {"was", transport_name(was)},
          {"changed", was != *chosen},
          {"settings_file", path_to_utf8(file)},
          {"endpoint_path", endpoint_path(*chosen)},
          {"restart",
           "restart the stack for this to take effect: `mcp-tavrin start` restarts nothing by itself — stop the "
           "servers (stop_service) and start them again, and restart the tavrin process itself"},
          {"addresses", access_or_error(runtime)}};
}

}  // namespace tavrin::tools
