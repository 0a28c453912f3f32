#include "app/server.h"

#include "app/command_settings.h"
#include "app/instructions.h"
#include "core/logging.h"
#include "install/self_update.h"
#include "install/version.h"
#include "mcp/server.h"
#include "runtime/runtime.h"
#include "tools/registration.h"

namespace tavrin::app {

int serve(const CommandLine& command, const EntryHooks& hooks) {
  auto settings = load_command_settings(command);
  if (!settings) return 1;
  log::set_root_level(settings->log_level);

  const auto runtime = open_runtime(*settings);
  // This build has started once: what a self-update set aside before it is
  // no longer needed to get back to a working program.
  install::remove_set_aside_executables();
  log::get(log::kApp)->info("stack_root={}  relay_name={}  secret_backend={}", runtime->layout.root().string(),
                            runtime->settings.relay_name, secret_backend_name(runtime->settings.secret_backend));

  mcp::ToolRegistry registry;
  tools::register_tools(registry, *runtime);
  if (hooks.extra_tools)
    for (auto& tool : hooks.extra_tools()) registry.add(tools::bind(std::move(tool), *runtime));

  const mcp::ServerIdentity identity{"mcp-tavrin", version::version(),
                                     instructions(runtime->settings.stack_root.string())};
  mcp::ServeOptions options;
  options.transport = runtime->settings.transport;
  options.host = runtime->settings.host;
  options.port = runtime->settings.port;
  options.health_fields = {{"stack_root", runtime->settings.stack_root.string()}};
  if (hooks.heartbeat_interval) options.heartbeat_interval = *hooks.heartbeat_interval;
  return mcp::serve(registry, identity, options);
}

}  // namespace tavrin::app
