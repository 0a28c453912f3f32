/*
 * Takes a server out of the connector's map. The name is checked, turned into its relay name and
 * removed under that; if no such entry was there, the name as given is tried too. The outcome is
 * audited either way, and the caller gets an error when neither try removed anything.
 */
#include <fmt/format.h>

#include "operations/connector_notes.h"
#include "stack/connector_config.h"
#include "stack/naming.h"
#include "tools/arguments.h"
#include "tools/stack_access/family.h"

namespace tavrin::tools {

Value unregister_from_connector(const Runtime& runtime, const std::string& name) {
  // Comes before the name is used as a key, so an exception here leaves both the map and the audit
  // log untouched.
  operations::require_relay_name(name);
  // A relay name given as such keeps its one prefix.
  const std::string public_name = stack::relay_name(runtime.settings, stack::local_name(runtime.settings, name));
  const auto file = runtime.layout.connector_config();
  // The name may be the local one or already the relay name; a registration
  // made before the stack had a project is under the plain name.
  bool removed = stack::connector_config::remove_server(file, public_name);
  // With the prefix tundrik, onec is tried as tundrik-onec and then as onec. Given as
  // tundrik-onec, it equals public_name and a second try would only repeat the first. If the
  // prefixed entry was removed, one under the plain name stays in the map.
  if (!removed && public_name != name) removed = stack::connector_config::remove_server(file, name);

  // A miss is recorded as noop although the caller gets an error, because the map was not changed.
  runtime.audit.record("unregister_from_connector", {{"name", name}, {"relay_name", public_name}},
                       removed ? "ok" : "noop");
  if (!removed) return error_result(fmt::format("'{}' was not registered", name));
  return ok_result({{"name", name},
                    {"relay_name", public_name},
                    {"action", "unregistered"},
                    {"restart_required", operations::connector_restart_note(runtime)}});
}

Tool unregister_from_connector_tool() {
  return {
      "unregister_from_connector",
      "Remove a server from the connector's map, by its local or its relay name. Takes effect when the "
      "connector restarts.",
      {{"name", ParamType::text, "Local name (onec) or relay name (tundrik-onec)", true}},
      false,
      [](const Runtime& runtime, const Args& args) {
            return refusing_bad_arguments([&] { return unregister_from_connector(runtime, args.text("name")); });
          },
      {.effect = Effect::changes,
       .stop = never_stopped("it rewrites the connector's configuration"),
       .needs = Needs::nothing,
       .title = "Unregister a server from the connector",
       .idempotent = true,
       .classes = {{"name", ValueClass::server_name}},
       .outputs = {{"name", OutputType::text},
                   {"relay_name", OutputType::text},
                   {"action", OutputType::text},
                   {"restart_required", OutputType::text}}}};
}

}  // namespace tavrin::tools
