#include <fmt/format.h>

#include "core/errors.h"
#include "core/paths.h"
#include "core/transport.h"
#include "core/url_credentials.h"
#include "stack/binding.h"
#include "stack/connector_config.h"
#include "stack/naming.h"
#include "stack/registry.h"
#include "stack/server_facts.h"
#include "stack/server_source.h"
#include "tools/arguments.h"
#include "tools/stack_access/connector_notes.h"
#include "tools/stack_access/family.h"

namespace tavrin::tools {

Value register_in_connector(const Runtime& runtime, const std::string& name, const std::optional<std::string>& address,
                            std::optional<int> port) {
  if (auto refusal = refuse_relay_name(name)) return *refusal;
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

Tool register_in_connector_tool() {
  return {"register_in_connector",
          "Register a stack server in the connector's map so the relay tunnels it: its relay name (with the "
          "project prefix) at the advertised address and its stack port, or at the address or port given. Takes "
          "effect when the connector restarts.",
          {{"name", ParamType::text, "Server's local name: onec, rowline, syntax, or any other", true},
           {"address", ParamType::text, "Local base address to forward to (http://host:port), used as given"},
           {"port", ParamType::integer, "Port at the advertised host, for a name without a registry port"}},
          false,
          [](const Runtime& runtime, const Args& args) {
            return refusing_bad_arguments([&] {
              return register_in_connector(runtime, args.text("name"), args.optional_text("address"),
                                           port_argument(args));
            });
          },
          {.effect = Effect::changes,
           .stop = never_stopped("it rewrites the connector's configuration"),
           .needs = Needs::nothing,
           .title = "Register a server at the connector",
           .idempotent = true,
           .classes = {{"name", ValueClass::server_name}, {"address", ValueClass::free_text}},
           .outputs = {{"connector_config", OutputType::text},
                       {"relay_hint", OutputType::text},
                       {"restart_required", OutputType::text},
                       {"replaced_stale", OutputType::list},
                       {"address", OutputType::text}}}};
}

}  // namespace tavrin::tools
