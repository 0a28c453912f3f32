/*
 * Declares the tool that adds a server to the connector's map. The lambda reads the arguments and
 * hands them to operations::register_in_connector, which does the work and gives the answer. Only
 * the name is required; address and port may be left out, and the choice between them and the
 * stack's own values is made in that operation, not here.
 */
#include "tools/arguments.h"
#include "tools/stack_access/family.h"

namespace tavrin::tools {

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
            // The arguments are read inside the inner lambda, so an exception from port_argument
            // passes through refusing_bad_arguments just like one from the operation. Read outside
            // it, they would bypass that wrapper.
            return refusing_bad_arguments([&] {
              return operations::register_in_connector(runtime, args.text("name"), args.optional_text("address"),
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
