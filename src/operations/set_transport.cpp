/*
 * Switches an installed stack to another transport by changing one key in its settings file and
 * the same field in memory, then answers with the old and new values and the restart still needed.
 * Both refusals return before the first write.
 */
#include <fmt/format.h>

#include "core/fs_query.h"
#include "core/paths.h"
#include "core/transport.h"
#include "install/settings_edit.h"
#include "operations/access_or_error.h"
#include "operations/stack_changes.h"
#include "stack/settings_file.h"

namespace tavrin::operations {

Value set_transport(Runtime& runtime, std::string_view transport) {
  const auto chosen = parse_transport(transport);
  if (!chosen)
    return {{"error", fmt::format("transport must be one of ['sse', 'stdio', 'streamable-http'], got '{}'", transport)}};
  const auto file = stack::settings_file(runtime);
  if (!exists_quietly(file))
    return {{"error", fmt::format("{} not found — this stack was never installed", path_to_utf8(file))}};

  // Kept before the assignment below replaces it: asking for stdio on a stdio stack gives
  // `changed` false, and the key is set all the same.
  const Transport was = runtime.settings.transport;
  // The file goes first, so an edit that throws leaves the running settings on the old transport.
  install::set_key(file, "transport", transport_name(*chosen));
  runtime.settings.transport = *chosen;
  return {{"transport", transport_name(*chosen)},
          {"was", transport_name(was)},
          {"changed", was != *chosen},
          {"settings_file", path_to_utf8(file)},
          {"endpoint_path", endpoint_path(*chosen)},
          {"restart",
           fmt::format("restart the stack for this to take effect: `mcp-tavrin start --restart {}` stops every "
                       "running server of the stack, the tavrin's own included, and starts them again (a plain "
                       "`mcp-tavrin start` leaves running ones alone); a tavrin that a client runs on stdio restarts "
                       "with that client",
                       stack::settings_arguments_text(runtime))},
          {"addresses", access_or_error(runtime)}};
}

}  // namespace tavrin::operations
