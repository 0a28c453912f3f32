#include <exception>
#include <filesystem>

#include <fmt/format.h>

#include "core/fs_query.h"
#include "core/paths.h"
#include "operations/access_or_error.h"
#include "operations/services.h"
#include "operations/stack_changes.h"
#include "operations/updater.h"
#include "stack/connector_config.h"
#include "stack/naming.h"
#include "stack/registry.h"
#include "stack/server_facts.h"
#include "stack/service_control.h"
#include "stack/settings_file.h"
#include "stack/tavrin_service.h"

namespace tavrin::operations {
namespace {

Value deferred(std::string_view name, std::string_view reason) {
  return {{"component", name}, {"action", "start"}, {"status", "deferred"}, {"reason", reason}};
}

Value start_one(const Runtime& runtime, const std::string& name, const std::string& no_relay) {
  if (name == "rowline" && !exists_quietly(runtime.layout.rowline_config()))
    return deferred(name, "rowline.config.json missing — set credentials and configure it first");
  if (name == "connector" && !no_relay.empty()) return deferred(name, no_relay);
  Value entry = {{"component", name}, {"action", "start"}};
  entry.update(start_outcome(runtime, name));
  return entry;
}

// Stops each installed server that runs, the connector first (it holds the
// relay's sessions to the others), and the program's own background server.
void stop_running(const Runtime& runtime, const StepProgress& progress, Value& steps) {
  std::vector<std::string> names = {"connector", "syntax", "rowline", "onec", runtime.settings.relay_name};
  for (const auto& name : names) {
    if (!stack::running(runtime, name)) continue;
    tell(progress, name + ": stop");
    const Value stopped = stack::service::stop(runtime.layout.etc_dir(), name);
    Value entry = {{"component", name == runtime.settings.relay_name ? "tavrin" : name},
                   {"action", "stop"},
                   {"status", stopped.contains("error") ? "error" : "ok"},
                   {"pid", stopped.value("pid", Value())}};
    if (stopped.contains("error")) entry["error"] = stopped["error"];
    steps.push_back(std::move(entry));
  }
}

}  // namespace

Value start_all(const Runtime& runtime, const StepProgress& progress, bool restart) {
  const Layout& layout = runtime.layout;
  // Why the connector cannot start (no relay, or a map that cannot be read,
  // which says why); empty when it can. Every other server still starts.
  std::string no_relay;
  try {
    if (stack::connector_config::load(layout.connector_config()).value("relay_url", "").empty())
      no_relay = "no relay_url in connector.config.json — set it with configure_connector";
  } catch (const std::exception& failure) {
    no_relay = fmt::format("connector.config.json cannot be read ({}) — the connector would start without its map",
                           failure.what());
  }

  Value steps = Value::array();
  // A server whose update was killed half way has no tree fit to start:
  // the old one comes back first.
  for (const auto& recovered : finish_interrupted_updates(runtime))
    for (const auto& step : recovered["steps"]) {
      Value entry = {{"component", recovered["name"]}};
      entry.update(step);
      steps.push_back(std::move(entry));
    }
  if (restart) stop_running(runtime, progress, steps);
  // The registry's order is the stack's: onec, rowline, syntax, connector.
  for (const auto& server : stack::KNOWN) {
    if (!stack::is_installed(runtime, server.name)) continue;
    tell(progress, server.name + ": start");
    steps.push_back(start_one(runtime, server.name, no_relay));
  }
  if (exists_quietly(stack::settings_file(runtime))) {
    tell(progress, "tavrin: start");
    steps.push_back(stack::start_tavrin(runtime));
  }
  else
    steps.push_back({{"component", "tavrin"},
                     {"action", "start"},
                     {"status", "skipped"},
                     {"reason", "tavrin.yaml missing — run install first"}});

  Value running = Value::array();
  const std::string project = stack::project_of(runtime.settings);
  for (const auto& step : steps)
    if (step.value("action", "") == "start" && step.value("status", "") == "ok") running.push_back(step["component"]);
  return {{"action", "start-all"},
          {"stack_root", path_to_utf8(layout.root())},
          {"project", project.empty() ? Value(nullptr) : Value(project)},
          {"steps", steps},
          {"running", running},
          {"access", access_or_error(runtime)}};
}

}  // namespace tavrin::operations
