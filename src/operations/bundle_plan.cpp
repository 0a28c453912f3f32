/*
 * Builds the preview of a bundle install: the ordered steps, the ports and, where no server is
 * installed yet, any port already taken. The bundle context is resolved first, because the Python
 * and model steps, the platform and the dependency source come from it. The steps of each
 * component follow, then tavrin's own, then the boot entry. A local lambda appends and numbers
 * them, so the order of the calls is the order shown. Steps are only described here, and the plan
 * says execute=false.
 */
#include <fmt/format.h>

#include "core/fs_query.h"
#include "core/paths.h"
#include "operations/installer.h"
#include "proc/process.h"
#include "stack/binding.h"
#include "stack/boot_autostart.h"
#include "stack/naming.h"
#include "stack/registry.h"
#include "stack/server_source.h"

namespace tavrin::operations {
namespace {

namespace fs = std::filesystem;

// What a configure step will do, per server.
std::string configure_detail(const std::string& server, bool rag) {
  if (server == "onec") return fmt::format("onec.configs.yaml (rag={})", rag ? "True" : "False");
  if (server == "rowline") return "rowline.config.json from credential profiles (${ENV} placeholders)";
  // Any name other than the two above lands here, so another server that needs different wording
  // needs its branch before this line.
  return "build SQLite index from staged data/hbk/*.hbk";
}

// A stack with no installed server: whatever listens on its ports is someone else's.
bool is_fresh(const Layout& layout) {
  const fs::path servers = layout.servers_dir();
  if (!is_directory_quietly(servers)) return true;
  // With an error_code the iterator does not throw when the directory can't be opened but becomes
  // the end iterator, so an unreadable servers directory counts as fresh, just like a missing or
  // empty one.
  std::error_code error;
  return fs::directory_iterator(servers, error) == fs::directory_iterator();
}

// Gives nullopt when no port is taken, otherwise one message naming the busy ones as name:port. If
// only onec's port were busy, say 8010, the list would read "onec:8010".
std::optional<std::string> port_conflict(const Settings& settings, const Value& ports) {
  const std::string probe = stack::probe_host(stack::bind_host(settings));
  std::vector<std::string> busy;
  for (const auto& [name, port] : ports.items())
    if (proc::port_listening(port.get<int>(), probe)) busy.push_back(fmt::format("{}:{}", name, port.get<int>()));
  if (busy.empty()) return std::nullopt;
  return fmt::format(
      "already in use on {}: {} — another stack is there. Install this one with --port-offset (e.g. --port-offset 10), "
      "or stop the other stack.",
      probe, fmt::join(busy, ", "));
}

}  // namespace

Value bundle_plan(const Runtime& runtime, const install::Profile& profile, const BundleRequest& request,
                  const install::TextFetch& fetch) {
  const Settings& settings = runtime.settings;
  const install::InstallContext context = install::resolve_context(request.bundle_dir, request.base_url, &profile, fetch);
  const auto components = profile.components();

  Value steps = Value::array();
  // The number is the array's size before the push plus one: the first step gets 1, and with two
  // steps present the next gets 3. Conditional steps that are left out therefore leave no gap.
  const auto add = [&](Value step) {
    Value numbered = {{"seq", steps.size() + 1}};
    for (auto& [key, value] : step.items()) numbered[key] = std::move(value);
    steps.push_back(std::move(numbered));
  };

  if (context.python)
    add({{"component", "runtime"}, {"action", "stage-python"},
         {"detail", fmt::format("portable Python {}", (*context.python)["resolved"].get<std::string>())}});
  // A model without an entry still gets its step; the detail then warns about the runtime download
  // instead of showing a resolved file.
  for (const auto& model : context.models)
    add({{"component", "models"}, {"action", "stage-model"}, {"model", model.key}, {"for", model.for_server},
         {"detail", model.entry ? (*model.entry)["resolved"].get<std::string>()
                                : fmt::format("NOT on the release host — {} would fall back to downloading it from "
                                              "Hugging Face at runtime",
                                              model.for_server)}});

  for (const auto& server : components) {
    // A name the registry doesn't know is passed on without a repo, so the registry pointer is
    // tested before it is read.
    const auto source = stack::resolve_source(
        server, stack::get(server) ? std::optional<std::string>(stack::get(server)->repo) : std::nullopt,
        request.bundle_dir);
    // A local source path wins over a repo. With neither, the plan shows "(unresolved)" and goes
    // on rather than failing.
    const std::string from = source.source_path ? path_to_utf8(*source.source_path)
                             : source.repo      ? *source.repo
                                                : std::string("(unresolved)");
    add({{"component", server}, {"action", "install"}, {"source", source.source}, {"from", from},
         {"deps_from", context.deps_from}});
    // The connector's own file is where the others are registered, so it gets no configure or
    // register step, but it does get install and, on request, start.
    if (server != install::CONNECTOR) {
      add({{"component", server}, {"action", "configure"}, {"detail", configure_detail(server, profile.rag)}});
      std::string detail = fmt::format("connector.config.json -> {}", stack::relay_name(settings, server));
      if (const auto port = stack::port_for(settings, server))
        detail += fmt::format(" ({})", stack::url(stack::advertise_host(settings), *port));
      add({{"component", server}, {"action", "register"}, {"detail", detail}});
    }
    if (request.start) add({{"component", server}, {"action", "start"}, {"detail", "start_service (background process)"}});
  }

  add({{"component", "tavrin"}, {"action", "configure"}, {"detail", "etc/tavrin.yaml (stack_root + endpoint)"}});
  add({{"component", "tavrin"}, {"action", "register"},
       {"detail", fmt::format("connector.config.json -> {} ({})", stack::tavrin_relay_name(settings),
                              stack::url(settings.host, settings.port))}});
  if (request.start)
    add({{"component", "tavrin"}, {"action", "start"}, {"detail", "serve the tavrin's own SSE endpoint"}});
  if (request.autostart)
    add({{"component", "stack"}, {"action", "autostart"}, {"detail", stack::boot::plan(runtime)["detail"]}});

  Value ports = stack::stack_ports(settings, components);
  // Added before the conflict check, so that tavrin's own port is probed along with the servers'
  // ports.
  ports["tavrin"] = settings.port;
  Value plan = {{"profile", profile.name}, {"rag", profile.rag},           {"execute", false},
                {"platform", context.platform}, {"deps_from", context.deps_from}, {"components", components},
                {"steps", steps}};
  if (!settings.project.empty()) plan["project"] = settings.project;
  plan["ports"] = ports;
  // Once a server is installed, a listener may belong to this very stack, so the ports are probed
  // only on a fresh one. A conflict is reported inside the plan and does not stop it from being
  // returned.
  if (is_fresh(runtime.layout))
    if (auto conflict = port_conflict(settings, ports)) plan["port_conflict"] = std::move(*conflict);
  return plan;
}

}  // namespace tavrin::operations
