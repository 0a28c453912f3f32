#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "core/text.h"
#include "install/server_swap.h"
#include "install/tree_moves.h"
#include "proc/process.h"
#include "stack/binding.h"
#include "stack/install_steps.h"
#include "stack/naming.h"
#include "stack/registry.h"
#include "stack/rowline_config.h"
#include "stack/service.h"
#include "tools/stack_run/family.h"
#include "tools/stack_setup/family.h"
#include "tools/update/update_facts.h"

namespace tavrin::tools {
namespace {

namespace fs = std::filesystem;
using namespace update_detail;

constexpr auto kSilenceWait = std::chrono::seconds(8);
constexpr auto kSilenceProbe = std::chrono::milliseconds(300);

std::string output_or_error(const Value& record) {
  std::string text = record.value("output", "");
  if (text.empty()) text = record.value("error", "");
  return text;
}

// A step entry followed by a run record's keys; the record's own "action"
// (what the step did, in words) becomes the entry's detail.
Value with_record(Value entry, const Value& record) {
  for (const auto& [key, value] : record.items()) entry[key == "action" ? "detail" : key] = value;
  return entry;
}

bool port_falls_silent(const Runtime& runtime, int port) {
  const std::string host = stack::probe_host(stack::bind_host(runtime.settings));
  const auto deadline = std::chrono::steady_clock::now() + kSilenceWait;
  for (;;) {
    if (!proc::port_listening(port, host)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kSilenceProbe);
  }
}

Value start_step(const Runtime& runtime, const std::string& name, std::string_view action) {
  const Value started = start_outcome(runtime, name);
  return {{"action", action}, {"status", started["status"]}, {"pid", started["pid"]}, {"error", started["error"]}};
}

// rowline's configuration regenerated over the databases the operator chose
// and their default, not over every stored profile: an update must not add
// a database (a production one, say) the operator had left out.
ConfigureRequest configure_request(const Runtime& runtime, const std::string& name) {
  ConfigureRequest request{.name = name, .execute = true};
  if (name != "rowline") return request;
  const auto previous = stack::rowline_config::read_previous(runtime.layout.rowline_config());
  if (!previous) return request;
  std::vector<std::string> chosen;
  for (const auto& alias : stack::rowline_config::aliases(*previous))
    if (runtime.secrets.get(alias)) chosen.push_back(alias);
  if (chosen.empty()) return request;
  request.profiles = chosen;
  const std::string default_alias = previous->value("default", "");
  if (std::find(chosen.begin(), chosen.end(), default_alias) != chosen.end()) request.default_alias = default_alias;
  return request;
}

Value configure_step(const Runtime& runtime, const UpdateRequest& request, const std::vector<std::string>& moved,
                     const fs::path& server_dir) {
  auto decision = configure_decision(runtime, request.name, moved, server_dir);
  if (request.reconfigure) decision = {*request.reconfigure, "set by reconfigure="};
  if (!decision.configure) return {{"action", "configure"}, {"status", "skipped"}, {"reason", decision.reason}};
  Value entry = {{"action", "configure"}};
  try {
    const Value answer = configure_mcp_server(runtime, configure_request(runtime, request.name));
    entry["status"] = answer.value("status", "error");
    if (answer.contains("error")) entry["error"] = answer["error"];
    if (answer.contains("warnings")) entry["warnings"] = answer["warnings"];
  } catch (const std::exception& failure) {
    entry["status"] = "error";
    entry["error"] = failure.what();
  }
  if (!decision.reason.empty()) entry["reason"] = decision.reason;
  return entry;
}

// One update run. Every way out after the set-aside goes through `undo`,
// which puts the old tree back and, when the update had stopped the server,
// starts it again: a failed update leaves the server running as it was.
class Run {
 public:
  // `was_running` carries over from an interrupted update that had stopped
  // the server: it is started again whatever happens now.
  Run(const Runtime& runtime, const UpdateRequest& request, UpdateFacts facts, Value result, bool was_running)
      : runtime_(runtime),
        request_(request),
        facts_(std::move(facts)),
        result_(std::move(result)),
        stopped_(was_running) {}

  Value go();

 private:
  Value stop(std::string error, bool rolled_back, std::string detail = "") {
    result_["error"] = std::move(error);
    result_["rolled_back"] = rolled_back;
    if (!detail.empty()) result_["detail"] = std::move(detail);
    return result_;
  }
  void step(Value entry) { result_["steps"].push_back(std::move(entry)); }
  void announce(std::string_view action) const { tell(request_.progress, request_.name + ": " + std::string(action)); }
  // The old tree back, its environment rebuilt when the failed build may
  // have changed it, and the server started again when the update stopped it.
  void undo(bool build_ran);
  void restart_if_stopped() {
    if (stopped_) step(start_step(runtime_, request_.name, "restart-previous"));
  }
  stack::InstallOptions install_options() const;
  bool keeps_venv() const { return std::find(moved_.begin(), moved_.end(), ".venv") != moved_.end(); }
  // The planned venv and deps steps. Over a carried-over environment that has
  // its pip the venv step only renews its links and settings: re-installing
  // pip into it would cost seconds and change nothing.
  std::vector<stack::Step> build_steps(const std::vector<stack::Step>& planned) const;

  const Runtime& runtime_;
  const UpdateRequest& request_;
  UpdateFacts facts_;
  Value result_;
  std::vector<std::string> moved_;
  bool stopped_ = false;
  std::optional<std::string> saved_pyvenv_;  // the kept environment's, before the build
};

stack::InstallOptions Run::install_options() const {
  const stack::ServerSpec* spec = stack::get(request_.name);
  stack::InstallOptions options;
  options.source_path = facts_.source.source_path;
  options.repo = facts_.source.repo;
  options.install = spec ? spec->install : "editable";
  options.subdir = spec ? spec->subdir : "";
  options.find_links = facts_.context.find_links;
  options.python_exe = stack::resolve_build_python(runtime_);
  return options;
}

std::vector<stack::Step> Run::build_steps(const std::vector<stack::Step>& planned) const {
  const fs::path venv = facts_.server_dir / ".venv";
  const bool has_pip =
      keeps_venv() && (exists_quietly(venv / "bin" / "pip") || exists_quietly(venv / "Scripts" / "pip.exe"));
  std::vector<stack::Step> steps;
  for (auto step : planned) {
    if (step.name != "venv" && step.name != "deps") continue;
    if (step.name == "venv" && has_pip) {
      auto& argv = *step.argv;
      argv.insert(std::find(argv.begin(), argv.end(), "venv") + 1, "--without-pip");
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

void Run::undo(bool build_ran) {
  announce("rollback");
  const Value rolled = install::rollback(facts_.server_dir, facts_.previous, moved_);
  const bool back = rolled.value("status", "") == "ok";
  step(rolled);
  if (back && build_ran && keeps_venv()) {
    // The failed dependency step may have upgraded or removed packages in
    // the carried-over environment: the old tree's own steps put it right.
    Value entry = {{"action", "restore-env"}, {"status", "ok"}};
    try {
      auto options = install_options();
      options.source_path = facts_.server_dir;
      for (const auto& planned : build_steps(stack::plan_install(facts_.server_dir, options))) {
        const Value ran = stack::run_step(planned, true);
        if (!ran.value("success", false)) {
          entry["status"] = "error";
          entry["error"] = fmt::format("{} failed: {}", planned.name, output_or_error(ran));
          break;
        }
      }
      // The venv step records its own command line in pyvenv.cfg; the old
      // tree gets back the file it had.
      if (saved_pyvenv_) write_file_atomically(facts_.server_dir / ".venv" / "pyvenv.cfg", *saved_pyvenv_);
    } catch (const std::exception& failure) {
      entry["status"] = "error";
      entry["error"] = failure.what();
    }
    step(entry);
  }
  if (back) restart_if_stopped();
}

Value Run::go() {
  const std::string& name = request_.name;
  stack::InstallOptions options;
  try {
    options = install_options();
  } catch (const std::exception& failure) {
    return stop(failure.what(), false, "nothing was touched");
  }

  if (facts_.running) {
    announce("stop");
    const Value stopped = stack::service::stop(runtime_.layout.etc_dir(), name);
    stopped_ = stopped_ || stopped.value("stopped", false);
    Value entry = {{"action", "stop"}, {"status", stopped_ ? "ok" : "noop"}, {"pid", stopped.value("pid", Value())}};
    if (stopped.contains("error")) {
      entry["status"] = "error";
      entry["error"] = stopped["error"];
      step(entry);
      return stop(fmt::format("{} is still running", name), false, "nothing was touched");
    }
    step(entry);
  } else {
    step({{"action", "stop"}, {"status", "skipped"}, {"reason", "not running"}});
  }
  if (facts_.port && !port_falls_silent(runtime_, *facts_.port)) {
    step({{"action", "stop"},
          {"status", "error"},
          {"error", fmt::format("port {} is still listening after the stop — the server is supervised by something "
                                "else (NSSM service {}, or a hand-started process). Stop it first: its files cannot "
                                "be replaced while it runs.",
                                *facts_.port, stack::service_name(runtime_.settings, name))}});
    return stop(fmt::format("{} is still running", name), false, "nothing was touched");
  }

  try {
    install::remove_tree(facts_.previous);
    fs::create_directories(facts_.previous.parent_path());
    fs::rename(facts_.server_dir, facts_.previous);
  } catch (const std::exception& failure) {
    step({{"action", "set-aside"}, {"status", "error"}, {"error", failure.what()}});
    restart_if_stopped();
    return stop(fmt::format("could not set {} aside: {}", path_to_utf8(facts_.server_dir), failure.what()), false,
                "nothing was touched");
  }
  install::SwapJournal journal{.server_dir = facts_.server_dir, .previous = facts_.previous, .was_running = stopped_};
  step({{"action", "set-aside"}, {"status", "ok"}, {"previous", path_to_utf8(facts_.previous)}});

  const auto planned = stack::plan_install(facts_.server_dir, options);
  try {
    install::write_journal(journal);
  } catch (const std::exception& failure) {
    step({{"action", "fetch"}, {"status", "error"}, {"error", failure.what()}});
    undo(false);
    return stop(fmt::format("fetching the new code failed: {}", failure.what()), true);
  }
  announce("fetch");
  const Value fetched = stack::run_fetch(planned.front(), facts_.server_dir);
  const bool fetch_ok = fetched.value("success", false);
  step(with_record({{"action", "fetch"}, {"status", fetch_ok ? "ok" : "error"}}, fetched));
  if (!fetch_ok) {
    undo(false);
    return stop(fmt::format("fetching the new code failed: {}", output_or_error(fetched)), true);
  }

  for (const auto& path : facts_.kept) {
    try {
      journal.moving.push_back(path);
      install::write_journal(journal);
      const fs::path from = facts_.previous / path_from_utf8(path);
      if (!exists_quietly(from)) continue;
      install::move_replacing(from, facts_.server_dir / path_from_utf8(path));
      moved_.push_back(path);
    } catch (const std::exception& failure) {
      step({{"action", "keep"}, {"status", "error"}, {"error", failure.what()}});
      undo(false);
      return stop(fmt::format("could not carry '{}' over: {}", path, failure.what()), true);
    }
  }
  step({{"action", "keep"}, {"status", "ok"}, {"paths", moved_}});
  if (keeps_venv()) saved_pyvenv_ = read_file_bytes(facts_.server_dir / ".venv" / "pyvenv.cfg");

  for (const auto& build : build_steps(planned)) {
    announce(build.name);
    const Value ran = stack::run_step(build, true);
    const bool built = ran.value("success", false);
    step(with_record({{"action", build.name}, {"status", built ? "ok" : "error"}}, ran));
    if (!built) {
      undo(true);
      return stop(fmt::format("{} failed: {}", build.name, output_or_error(ran)), true);
    }
  }
  // The new tree is complete: from here on it stays, whatever follows.
  install::remove_journal(facts_.previous);

  announce("configure");
  step(configure_step(runtime_, request_, moved_, facts_.server_dir));
  const bool was_running = facts_.running || stopped_;
  if (request_.start.value_or(was_running)) {
    announce("start");
    const Value started = start_step(runtime_, name, "start");
    step(started);
    if (was_running && started.value("status", "") != "ok") {
      // The server ran before the update: a new build that cannot start must
      // not leave it down. Whatever is left of the new process goes first.
      stack::service::stop(runtime_.layout.etc_dir(), name);
      undo(true);
      const Value& error = started["error"];
      return stop("the new version did not start: " + (error.is_string() ? error.get<std::string>() : "no answer"),
                  true);
    }
  }
  else
    step({{"action", "start"}, {"status", "skipped"}, {"reason", "it was not running before the update"}});

  Value failed = Value::array();
  for (const auto& entry : result_["steps"])
    if (entry.value("status", "") == "error") failed.push_back(entry["action"]);
  result_["rolled_back"] = false;
  result_["failed"] = failed;
  result_["note"] = fmt::format("the previous version is kept at {} — delete it once the new one has proven itself",
                                path_to_utf8(facts_.previous));
  return result_;
}

struct Recovery {
  Value step;
  bool was_running = false;
};

// An update of this server that never finished (the program was killed
// between the set-aside and the finished build) is undone first. A
// set-aside tree with no server directory and no journal (killed right after
// the set-aside) is moved back as well. Nothing when there was neither.
std::optional<Recovery> recover_interrupted(const Runtime& runtime, const std::string& name) {
  const fs::path server_dir = runtime.layout.server_dir(name);
  const fs::path previous = runtime.layout.previous_dir() / path_from_utf8(name);
  const auto journal = install::read_journal(previous);
  const bool orphaned = !journal && !exists_quietly(server_dir) && is_directory_quietly(previous);
  if (!journal && !orphaned) return std::nullopt;
  Value entry = install::rollback(server_dir, previous, journal ? journal->moving : std::vector<std::string>{});
  entry["action"] = "recover";
  if (entry.value("status", "") == "ok")
    entry["detail"] = "an update that never finished was undone: the previous version is back in place";
  return Recovery{std::move(entry), journal && journal->was_running};
}

}  // namespace

Value update_execute(const Runtime& runtime, const UpdateRequest& request) {
  const auto recovered = recover_interrupted(runtime, request.name);
  if (recovered && recovered->step.value("status", "") != "ok")
    return {{"name", request.name},
            {"error", recovered->step.value("detail", "")},
            {"steps", Value::array({recovered->step})}};

  const auto gathered = gather(runtime, request);
  if (!gathered.facts) return {{"name", request.name}, {"error", gathered.refusal}};
  Value result = plan_mapping(runtime, request, *gathered.facts);
  result["executed"] = true;
  result["steps"] = Value::array();
  if (recovered) result["steps"].push_back(recovered->step);
  return Run(runtime, request, *gathered.facts, std::move(result), recovered && recovered->was_running).go();
}

std::vector<std::string> installed_servers(const Runtime& runtime) {
  std::vector<std::string> names;
  // The registry's order is the stack's: onec, rowline, syntax, connector.
  for (const auto& spec : stack::KNOWN)
    if (is_directory_quietly(runtime.layout.server_dir(spec.name))) names.push_back(spec.name);
  return names;
}

Value update_all(const Runtime& runtime, const UpdateRequest& request) {
  Value updated = Value::array();
  Value failed = Value::array();
  Value servers = Value::array();
  for (const auto& name : installed_servers(runtime)) {
    UpdateRequest one = request;
    one.name = name;
    Value result = update_execute(runtime, one);
    (result.contains("error") ? failed : updated).push_back(name);
    servers.push_back(std::move(result));
  }
  return {{"action", "update-all"},
          {"stack_root", path_to_utf8(runtime.layout.root())},
          {"updated", updated},
          {"failed", failed},
          {"servers", servers}};
}

}  // namespace tavrin::tools
