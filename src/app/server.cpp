#include "app/server.h"

#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "app/command_settings.h"
#include "app/instructions.h"
#include "core/logging.h"
#include "core/paths.h"
#include "install/self_update.h"
#include "install/version.h"
#include "mcp/server.h"
#include "proc/own_process.h"
#include "runtime/runtime.h"
#include "stack/direct_access.h"
#include "tools/registration.h"

namespace tavrin::app {
namespace {

namespace direct_access = stack::direct_access;

// Who may use the HTTP endpoint. On loopback only this host can reach it,
// as before; beyond it a peer that is not this host needs the access token,
// made on the first such start, unless the operator opted out. Gives false
// when the start must be refused.
bool guard_direct_access(const Runtime& runtime, mcp::ServeOptions& options) {
  const auto& settings = runtime.settings;
  if (settings.transport == Transport::stdio || !direct_access::beyond_this_host(settings.host)) return true;
  const auto logger = log::get(log::kApp);
  if (settings.network_access == NetworkAccess::open) {
    logger->warn(
        "listening on {} with network_access: open - anyone who reaches port {} gets every tool without a token",
        settings.host, settings.port);
    return true;
  }
  try {
    const auto ensured = direct_access::ensure_token(runtime.layout);
    const std::string where = ensured.token.origin == direct_access::TokenOrigin::environment
                                  ? std::string(direct_access::kTokenVariable)
                                  : path_to_utf8(runtime.layout.http_token());
    if (const auto problem = direct_access::token_problem(ensured.token, runtime.layout)) {
      print_error(fmt::format("cannot serve on {} beyond this host: {}", settings.host, *problem));
      return false;
    }
    if (ensured.created) {
      logger->info("created the access token for peers beyond this host in {}; show it with: mcp-tavrin access "
                   "--show-token --stack-root {}",
                   where, path_to_utf8(runtime.layout.root()));
    } else {
      logger->info("peers beyond this host need the access token (from {})", where);
    }
  } catch (const std::filesystem::filesystem_error& failure) {
    print_error(fmt::format(
        "cannot serve on {} beyond this host without an access token: {}. Make one with 'mcp-tavrin access "
        "--rotate-token --stack-root {}' or hand one in through {}; 'network_access: open' in tavrin.yaml serves "
        "without one (unsafe: anyone who reaches the port gets every tool)",
        settings.host, failure.what(), path_to_utf8(runtime.layout.root()), direct_access::kTokenVariable));
    return false;
  }
  // A connection that arrived on a loopback address is this host's: only a
  // program here can reach one (the connector and the stack's own servers
  // do). Everything else shows the token, whichever address it comes from.
  options.admission = [gate = std::make_shared<direct_access::Gate>(runtime.layout)](
                          const mcp::Arrival& arrival, std::string_view authorization) {
    return mcp::arrived_on_loopback(arrival.local) || gate->admit(arrival.peer, authorization);
  };
  options.unadmitted_per_peer = static_cast<std::size_t>(settings.unauthenticated_connections_per_peer);
  return true;
}

}  // namespace

int serve(const CommandLine& command, const EntryHooks& hooks) {
  auto settings = load_command_settings(command);
  if (!settings) return 1;
  log::set_root_level(settings->log_level);

  const auto runtime = open_runtime(*settings);
  // This build has started once: what a self-update set aside before it is
  // no longer needed to get back to a working program.
  install::remove_set_aside_executables();
  log::get(log::kApp)->info("stack_root={}  relay_name={}  secret_backend={}", path_to_utf8(runtime->layout.root()),
                            runtime->settings.relay_name, secret_backend_name(runtime->settings.secret_backend));

  mcp::ToolRegistry registry;
  tools::register_tools(registry, *runtime);
  if (hooks.extra_tools)
    for (auto& tool : hooks.extra_tools()) registry.add(tools::bind(std::move(tool), *runtime));
  if (hooks.extra_protocol_tools)
    for (auto& tool : hooks.extra_protocol_tools()) registry.add(std::move(tool));

  const mcp::ServerIdentity identity{"mcp-tavrin", version::version(),
                                     instructions(path_to_utf8(runtime->settings.stack_root))};
  mcp::ServeOptions options;
  options.transport = runtime->settings.transport;
  options.host = runtime->settings.host;
  options.port = runtime->settings.port;
  options.health_fields = {{"stack_root", path_to_utf8(runtime->settings.stack_root)}};
  if (hooks.heartbeat_interval) options.heartbeat_interval = *hooks.heartbeat_interval;
  // Calls carried as tasks are kept beside the other run-time state.
  options.tasks.directory = runtime->layout.runtime_dir() / "mcp-tasks";
  options.tasks.server_instance = proc::own_instance();
  options.tasks.instance_alive = proc::instance_alive;
  if (hooks.task_options) hooks.task_options(options.tasks);
  if (!guard_direct_access(*runtime, options)) return 1;
  return mcp::serve(registry, identity, options);
}

}  // namespace tavrin::app
