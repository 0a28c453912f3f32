/*
 * Describes the update of one server without carrying it out. `gather` checks the request and
 * collects what the plan depends on, testing the name before any path is built from it.
 * `plan_mapping` turns those facts into a list of steps, each with the text a reader sees.
 * `update_plan` joins the two, turns a refusal into an `error` mapping and puts a recovery step
 * first when an earlier update was interrupted.
 */
#include <fmt/format.h>

#include "core/errors.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "operations/server_setup.h"
#include "operations/update_facts.h"
#include "proc/process.h"
#include "stack/binding.h"
#include "stack/naming.h"
#include "stack/registry.h"
#include "stack/server_facts.h"

namespace tavrin::operations {
namespace update_detail {

namespace fs = std::filesystem;

bool is_running(const Runtime& runtime, const std::string& name, std::optional<int> port) {
  // A server without a live recorded process still counts as running when its port answers; with
  // no port known, the record alone decides.
  if (stack::running(runtime, name)) return true;
  return port && proc::port_listening(*port, stack::probe_host(stack::bind_host(runtime.settings)));
}

UpdateFacts gather(const Runtime& runtime, const UpdateRequest& request) {
  // The name becomes servers/<name> and previous/<name>: anything but a known
  // server ("../etc", say) would set some other directory aside.
  if (!stack::get(request.name))
    throw ToolInputError(fmt::format("'{}' is not a known server (known: {})", request.name, known_servers_text()));
  UpdateFacts facts;
  facts.server_dir = runtime.layout.server_dir(request.name);
  facts.previous = runtime.layout.previous_dir() / path_from_utf8(request.name);
  // Checked before the source is resolved, so a server that is not installed gets the
  // first-install advice rather than a complaint about its source.
  if (!is_directory_quietly(facts.server_dir))
    throw ToolInputError(fmt::format("{} does not exist — this is a first install, use install_mcp_server / "
                                     "provision_bundle",
                                     path_to_utf8(facts.server_dir)));
  // Without a bundle the new code comes from the registry's repository.
  facts.source = stack::resolve_source(request.name, stack::get(request.name)->repo, request.bundle_dir);
  if (facts.source.source == "none")
    throw ToolInputError(fmt::format("no source for '{}': nothing bundled and no repo in the registry — pass "
                                     "bundle_dir, or install this one by hand",
                                     request.name));
  facts.context = install::resolve_context(request.bundle_dir, request.base_url, nullptr);
  // Only paths that exist now are listed, in the order `preserved_paths` gives them. ".venv" is
  // therefore missing from `kept` both when `keep_venv` is false and when the server has no such
  // directory.
  for (const auto& path : preserved_paths(request.name, request.keep_venv))
    if (exists_quietly(facts.server_dir / path_from_utf8(path))) facts.kept.push_back(path);
  facts.port = stack::port_for(runtime.settings, request.name);
  // Needs the port set just above: without it the check would fall back to the process record
  // alone.
  facts.running = is_running(runtime, request.name, facts.port);
  return facts;
}

Value plan_mapping(const Runtime& runtime, const UpdateRequest& request, const UpdateFacts& facts) {
  const auto& source = facts.source;
  const std::optional<fs::path> code_dir = source.source_path;
  auto decision = configure_decision(runtime, request.name, facts.kept, code_dir);
  // An explicit `reconfigure` overrides the computed decision in both directions: false gives
  // "skipped — set by reconfigure=", true gives "configure_mcp_server — set by reconfigure=".
  if (request.reconfigure) decision = {*request.reconfigure, "set by reconfigure="};
  // Read from `kept`, not from `request.keep_venv`: a request to keep an environment that is not
  // on disk must still be planned as a fresh one.
  const bool keeps_venv = std::find(facts.kept.begin(), facts.kept.end(), ".venv") != facts.kept.end();

  std::string set_aside = fmt::format("{} -> {}", path_to_utf8(facts.server_dir), path_to_utf8(facts.previous));
  if (exists_quietly(facts.previous)) set_aside += " (replaces the backup from the previous update)";
  // The seven steps are listed even when one has nothing to do, with the detail saying so: a
  // stopped server still gets a "stop" step reading "not running".
  Value steps = Value::array();
  steps.push_back({{"action", "stop"}, {"detail", facts.running ? "running now" : "not running"}});
  steps.push_back({{"action", "set-aside"}, {"detail", set_aside}});
  steps.push_back({{"action", "fetch"},
                   {"source", source.source},
                   {"from", source.source_path ? path_to_utf8(*source.source_path) : source.repo.value_or("")},
                   {"deps_from", facts.context.deps_from}});
  steps.push_back({{"action", "keep"},
                   {"paths", facts.kept.empty() ? Value::array({"(nothing to carry over)"}) : Value(facts.kept)}});
  steps.push_back({{"action", "deps"},
                   {"detail", keeps_venv ? "venv + pip install into the carried-over venv" : "fresh venv + pip install"}});
  steps.push_back({{"action", "configure"},
                   {"detail", decision.configure ? (decision.reason.empty() ? std::string("configure_mcp_server")
                                                                            : "configure_mcp_server — " + decision.reason)
                                                 : "skipped — " + decision.reason}});
  // Without an explicit `start` the server ends as it was found. Running with `start` absent gives
  // "restart, it is running now"; stopped with `start` true gives "start, as asked"; running with
  // `start` false stays stopped; the remaining cases keep the default text, "it was not running".
  const bool will_start = request.start.value_or(facts.running);
  std::string start = "skipped — it was not running";
  if (will_start) start = facts.running ? "restart, it is running now" : "start, as asked";
  else if (facts.running) start = "skipped — start=false: it stays stopped";
  steps.push_back({{"action", "start"}, {"detail", start}});
  return {{"name", request.name},
          {"action", "update"},
          {"executed", false},
          {"server_dir", path_to_utf8(facts.server_dir)},
          {"previous", path_to_utf8(facts.previous)},
          {"platform", facts.context.platform},
          {"deps_from", facts.context.deps_from},
          {"keeps", facts.kept},
          {"steps", steps}};
}

}  // namespace update_detail

Value update_plan(const Runtime& runtime, const UpdateRequest& request) {
  const Value recover = {
      {"action", "recover"},
      {"detail", fmt::format("an interrupted update of {} will be undone first", request.name)}};
  // Found out before `gather`, because the handler below needs the answer when the facts are
  // refused.
  const bool interrupted = update_interrupted(runtime, request.name);
  update_detail::UpdateFacts facts;
  try {
    // Only a `ToolInputError` becomes part of the answer; anything else, such as a manifest that
    // fails to load, passes through to the caller.
    facts = update_detail::gather(runtime, request);
  } catch (const ToolInputError& refusal) {
    // The server directory may be the one the interrupted update set aside:
    // the undo brings it back, and no first install is to be advised.
    if (interrupted)
      return {{"name", request.name}, {"action", "update"}, {"executed", false}, {"steps", Value::array({recover})}};
    return {{"name", request.name}, {"error", refusal.what()}};
  }
  Value plan = update_detail::plan_mapping(runtime, request, facts);
  // Goes in front of "stop", since the undo comes before all the other steps. The facts in the
  // rest of the plan were gathered before that undo.
  if (interrupted) plan["steps"].insert(plan["steps"].begin(), recover);
  return plan;
}

}  // namespace tavrin::operations
