#include <fmt/format.h>

#include "core/errors.h"
#include "core/paths.h"
#include "core/transport.h"
#include "core/url_credentials.h"
#include "operations/connector_notes.h"
#include "operations/connector_registration.h"
#include "stack/binding.h"
#include "stack/connector_config.h"
#include "stack/naming.h"
#include "stack/registry.h"
#include "stack/server_facts.h"
#include "stack/server_source.h"

namespace tavrin::operations {

Value register_in_connector(const Runtime& runtime, const std::string& name, const std::optional<std::string>& address,
                            std::optional<int> port) {
  require_relay_name(name);
  const Settings& settings = runtime.settings;
  // The relay's map is flat and machine-wide: the project prefix keeps two
  // stacks that both register plain `onec` from taking turns owning it.
  const std::string public_name = stack::relay_name(settings, name);

  std::string target;
  if (address) {
    // Any server, known or not, can be registered at an address of its own.
    target = *address;
  } else {
    if (!port) port = stack::port_for(settings, name);
    if (!port) return error_result("provide address= or port= (no registry default for this name)");
    target = stack::url(stack::advertise_host(settings), *port);
  }

  const auto file = runtime.layout.connector_config();
  const Value upserted = stack::connector_config::upsert_server(file, public_name, target, stack::project_of(settings));
  // A stack that gained or changed its project leaves its old registration behind.
  const auto stale = stack::connector_config::drop_aliases(file, name, public_name);
  runtime.audit.record("register_in_connector",
                       {{"name", name}, {"relay_name", public_name}, {"address", mask_url_credentials(target)}});

  const std::string path = http_path(transport_name(stack::server_transport(settings)));
  const std::string hint = name == "onec" ? fmt::format("https://<relay>/{}/configs/<config>{}", public_name, path)
                                          : fmt::format("https://<relay>/{}{}", public_name, path);
  Value result = {{"connector_config", path_to_utf8(file)},
                  {"relay_hint", hint},
                  {"restart_required", connector_restart_note(runtime)},
                  {"replaced_stale", stale.empty() ? Value(nullptr) : Value(stale)}};
  for (const auto& [key, value] : upserted.items()) result[key] = value;
  // A password inside the address is the server's, not the caller's to read back.
  result["address"] = mask_url_credentials(target);
  return ok_result(result);
}

}  // namespace tavrin::operations
