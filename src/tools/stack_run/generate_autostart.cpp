/*
 * Gives the boot definition of one server as text. run_argv_for first settles the command, folder,
 * host and port, then autostart_definition turns them into the text for the current system. The
 * answer joins the two, and a TavrinError from either step becomes an error answer.
 */
#include "core/errors.h"
#include "onec/platform.h"
#include "operations/server_launch.h"
#include "stack/naming.h"
#include "stack/service_definition.h"
#include "tools/stack_run/family.h"

namespace tavrin::tools {

Value generate_autostart(const Runtime& runtime, const std::string& name, std::optional<int> port,
                         const std::optional<std::string>& host) {
  // Both are declared outside the try because the answer is built from them after it. launch.entry
  // is followed only once run_argv_for has returned.
  operations::ServerLaunch launch;
  Value definition;
  try {
    launch = operations::run_argv_for(runtime, name, port, host);
    // From here on the name is the one in launch.entry, not the caller's, so the definition, the
    // service name and the answer agree.
    definition = stack::service::autostart_definition(launch.entry->name, launch.argv, launch.server_dir,
                                                      onec::current_os(),
                                                      stack::service_name(runtime.settings, launch.entry->name));
  } catch (const TavrinError& failure) {
    // An unknown name, or a value no unit or NSSM line can carry safely.
    return error_result(failure.what());
  }
  // Host and port come from the launch, so an argument that was left out shows up as the value
  // settled on for it.
  Value result = {{"name", launch.entry->name}, {"host", launch.host}, {"port", launch.port}};
  // A key that the definition shares with the three fields above replaces their value.
  for (const auto& [key, value] : definition.items()) result[key] = value;
  return ok_result(result);
}

Tool generate_autostart_tool() {
  return {"generate_autostart",
          "The boot definition of one stack server as text for the operator: the NSSM commands on Windows, the "
          "systemd unit elsewhere. Nothing is applied; the stack's own boot entry is configure_autostart's.",
          {{"name", ParamType::text, "Server: onec, rowline, syntax or connector", true},
           {"port", ParamType::integer, "Port instead of the stack's port for it"},
           {"host", ParamType::text, "Bind address instead of bind_host"}},
          false,
          [](const Runtime& runtime, const Args& args) {
            return refusing_bad_arguments([&] {
              return generate_autostart(runtime, args.text("name"), port_argument(args), args.optional_text("host"));
            });
          },
          {.effect = Effect::reads,
           .stop = stoppable_run(),
           .needs = Needs::nothing,
           .title = "Show a server's boot definition",
           .idempotent = true,
           .classes = {{"name", ValueClass::server_name}, {"host", ValueClass::plain_name}},
           .outputs = {{"name", OutputType::text}, {"host", OutputType::text}, {"port", OutputType::integer}}}};
}

}  // namespace tavrin::tools
