/*
 * Turns two stack facts into what the connector tools need: an unroutable name ends the call with
 * an exception, while the state of a running connector comes back as a plain value that can go
 * straight into a result.
 */
#include "operations/connector_notes.h"

#include <fmt/format.h>

#include "core/errors.h"
#include "core/quote.h"
#include "stack/server_facts.h"
#include "stack/server_source.h"

namespace tavrin::operations {

void require_relay_name(std::string_view name) {
  if (stack::is_plain_server_name(name)) return;
  throw ToolInputError(fmt::format(
      "{} is not a server name: use letters, digits, '-', '_' and '.' (the relay routes on the first path segment)",
      quoted_literal(name)));
}

// Only the pid is looked at, not the map, so a running connector gets the note even if nothing in
// the map changed.
Value connector_restart_note(const Runtime& runtime) {
  const auto pid = stack::running(runtime, "connector");
  if (!pid) return nullptr;
  return fmt::format(
      "connector is running (pid {}) with the map it read at startup — restart it for this to take effect: "
      "stop_service('connector') then start_service('connector')",
      *pid);
}

}  // namespace tavrin::operations
