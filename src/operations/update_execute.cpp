#include <chrono>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/file_lock.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "core/text.h"
#include "install/server_swap.h"
#include "install/tree_moves.h"
#include "operations/server_setup.h"
#include "operations/services.h"
#include "operations/update_facts.h"
#include "proc/process.h"
#include "stack/binding.h"
#include "stack/install_steps.h"
#include "stack/naming.h"
#include "stack/registry.h"
#include "stack/rowline_config.h"
#include "stack/service_control.h"

namespace tavrin::operations {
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

stack::InstallOptions install_options_of(const Runtime& runtime, const std::string& name, const UpdateFacts& facts) {
  const stack::ServerEntry* server = stack::get(name);
  stack::InstallOptions options;
  options.source_path = facts.source.source_path;
  options.repo = facts.source.repo;
  options.install = server ? server->install : "editable";
  options.subdir = server ? server->subdir : "";
  options.find_links = facts.context.find_links;
  options.python_exe = stack::resolve_build_python(runtime);
  return options;
}

// The planned venv and deps steps. Over a carried-over environment that has
// its pip the venv step only renews its links and settings: re-installing
// pip into it would cost seconds and change nothing.
std::vector<stack::Step> build_steps_of(const fs::path& server_dir, bool keeps_venv,
                                        const std::vector<stack::Step>& planned) {
  const fs::path venv = server_dir / ".venv";
  const bool has_pip =
      keeps_venv && (exists_quietly(venv / "bin" / "pip") || exists_quietly(venv / "Scripts" / "pip.exe"));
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

// The failed dependency step may have upgraded or removed packages in the
// carried-over environment: the old tree's own steps put it right, and the
// old tree gets back the pyvenv.cfg it had (the venv step records its own
// command line there).
Value restore_env_step(const Runtime& runtime, const std::string& name, const UpdateFacts& facts,
                       const std::optional<std::string>& saved_pyvenv) {
  Value entry = {{"action", "restore-env"}, {"status", "ok"}};
  try {
    auto options = install_options_of(runtime, name, facts);
    options.source_path = facts.server_dir;
    for (const auto& planned : build_steps_of(facts.server_dir, true, stack::plan_install(facts.server_dir, options))) {
      const Value ran = stack::run_step(planned, true);
      if (!ran.value("success", false)) {
        entry["status"] = "error";
        entry["error"] = fmt::format("{} failed: {}", planned.name, output_or_error(ran));
        break;
      }
    }
    if (saved_pyvenv) write_file_atomically(facts.server_dir / ".venv" / "pyvenv.cfg", *saved_pyvenv);
  } catch (const std::exception& failure) {
    entry["status"] = "error";
    entry["error"] = failure.what();
  }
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
  stack::InstallOptions install_options() const { return install_options_of(runtime_, request_.name, facts_); }
  bool keeps_venv() const { return std::find(moved_.begin(), moved_.end(), ".venv") != moved_.end(); }
  std::vector<stack::Step> build_steps(const std::vector<stack::Step>& planned) const {
    return build_steps_of(facts_.server_dir, keeps_venv(), planned);
  }

  const Runtime& runtime_;
  const UpdateRequest& request_;
  UpdateFacts facts_;
  Value result_;
  std::vector<std::string> moved_;
  bool stopped_ = false;
  std::optional<std::string> saved_pyvenv_;  // the kept environment's, before the build
  install::SwapJournal journal_;
};

void Run::undo(bool build_ran) {
  announce("rollback");
  const Value rolled = install::rollback(journal_);
  const bool back = rolled.value("status", "") == "ok";
  step(rolled);
  if (back && build_ran && keeps_venv()) step(restore_env_step(runtime_, request_.name, facts_, saved_pyvenv_));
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

  // The journal comes first: a kill between it and the rename leaves a
  // journal that says the rename may not have happened.
  journal_ = {.server_dir = facts_.server_dir,
              .previous = facts_.previous,
              .was_running = stopped_,
              .phase = install::PHASE_SETTING_ASIDE};
  try {
    install::remove_tree(facts_.previous);
    fs::create_directories(facts_.previous.parent_path());
    install::write_journal(journal_);
    fs::rename(facts_.server_dir, facts_.previous);
  } catch (const std::exception& failure) {
    install::remove_journal(facts_.previous);
    step({{"action", "set-aside"}, {"status", "error"}, {"error", failure.what()}});
    restart_if_stopped();
    return stop(fmt::format("could not set {} aside: {}", path_to_utf8(facts_.server_dir), failure.what()), false,
                "nothing was touched");
  }
  journal_.phase = install::PHASE_SET_ASIDE;
  step({{"action", "set-aside"}, {"status", "ok"}, {"previous", path_to_utf8(facts_.previous)}});

  const auto planned = stack::plan_install(facts_.server_dir, options);
  try {
    install::write_journal(journal_);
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
      journal_.moving.push_back(path);
      install::write_journal(journal_);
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
  try {
    journal_.phase = install::PHASE_BUILDING;
    journal_.build_ran = true;
    journal_.pyvenv = saved_pyvenv_;
    install::write_journal(journal_);
  } catch (const std::exception& failure) {
    step({{"action", "keep"}, {"status", "error"}, {"error", failure.what()}});
    undo(false);
    return stop(fmt::format("could not record the update's progress: {}", failure.what()), true);
  }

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

  // Finished: the new tree stays, whatever follows. Until here a kill
  // leaves the journal, and the old tree comes back.
  install::remove_journal(facts_.previous);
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
  Value steps = Value::array();
  bool ok = true;
  bool was_running = false;
};

fs::path previous_of(const Runtime& runtime, const std::string& name) {
  return runtime.layout.previous_dir() / path_from_utf8(name);
}

// A set-aside tree with no server directory and no journal: what an update
// of an earlier build left when it was killed right after the set-aside.
bool orphaned_set_aside(const Runtime& runtime, const std::string& name) {
  return !exists_quietly(runtime.layout.server_dir(name)) && is_directory_quietly(previous_of(runtime, name)) &&
         !exists_quietly(install::journal_file(previous_of(runtime, name)));
}

// An update of this server that never finished (the program was killed
// between the set-aside and the end of the update) is undone, with the same
// environment repair as a rollback within the run. The caller holds the
// server's install lock. Nothing when there was nothing to undo.
std::optional<Recovery> recover_interrupted(const Runtime& runtime, const std::string& name, bool orphans) {
  const fs::path server_dir = runtime.layout.server_dir(name);
  const fs::path previous = previous_of(runtime, name);
  const bool has_journal = exists_quietly(install::journal_file(previous));
  const auto journal = install::read_journal(previous);
  Recovery recovery;
  if (has_journal && !journal) {
    recovery.ok = false;
    recovery.steps.push_back(
        {{"action", "recover"},
         {"status", "error"},
         {"error", "unreadable journal: " + path_to_utf8(install::journal_file(previous))},
         {"detail", fmt::format("MANUAL FIX NEEDED: {} records an update of {} that never finished and cannot be "
                                "read. If {} holds a working tree, delete the journal; otherwise move {} back to {} "
                                "first, then delete the journal",
                                path_to_utf8(install::journal_file(previous)), name, path_to_utf8(server_dir),
                                path_to_utf8(previous), path_to_utf8(server_dir))}});
    return recovery;
  }
  if (!journal && !(orphans && orphaned_set_aside(runtime, name))) return std::nullopt;
  Value entry = journal ? install::rollback(*journal) : install::rollback(server_dir, previous, {});
  entry["action"] = "recover";
  recovery.ok = entry.value("status", "") == "ok";
  if (recovery.ok) entry["detail"] = "an update that never finished was undone: the previous version is back in place";
  recovery.steps.push_back(std::move(entry));
  recovery.was_running = journal && journal->was_running;
  const bool venv_moved =
      journal && std::find(journal->moving.begin(), journal->moving.end(), ".venv") != journal->moving.end();
  if (recovery.ok && journal && journal->build_ran && venv_moved) {
    std::optional<UpdateFacts> facts;
    try {
      facts = gather(runtime, {.name = name});
    } catch (const ToolInputError& refusal) {
      recovery.steps.push_back({{"action", "restore-env"}, {"status", "error"}, {"error", refusal.what()}});
    }
    if (facts) recovery.steps.push_back(restore_env_step(runtime, name, *facts, journal->pyvenv));
  }
  return recovery;
}

// The lock of one server's installs and updates, its directory made first.
std::unique_ptr<FileLock> server_lock(const Runtime& runtime, const std::string& name) {
  const fs::path server_dir = runtime.layout.server_dir(name);
  fs::create_directories(server_dir.parent_path().parent_path());
  return std::make_unique<FileLock>(stack::install_lock_file(server_dir));
}

}  // namespace

Value update_execute(const Runtime& runtime, const UpdateRequest& request) {
  const auto lock = server_lock(runtime, request.name);
  const auto recovered = recover_interrupted(runtime, request.name, true);
  if (recovered && !recovered->ok)
    return {{"name", request.name}, {"error", recovered->steps[0].value("detail", "")}, {"steps", recovered->steps}};

  UpdateFacts facts;
  try {
    facts = gather(runtime, request);
  } catch (const ToolInputError& refusal) {
    Value refused = {{"name", request.name}, {"error", refusal.what()}};
    if (recovered) refused["steps"] = recovered->steps;
    return refused;
  }
  Value result = plan_mapping(runtime, request, facts);
  result["executed"] = true;
  result["steps"] = Value::array();
  if (recovered)
    for (const auto& entry : recovered->steps) result["steps"].push_back(entry);
  return Run(runtime, request, std::move(facts), std::move(result), recovered && recovered->was_running).go();
}

bool update_interrupted(const Runtime& runtime, const std::string& name) {
  return exists_quietly(install::journal_file(previous_of(runtime, name))) || orphaned_set_aside(runtime, name);
}

Value finish_interrupted_update(const Runtime& runtime, const std::string& name) {
  Value steps = Value::array();
  if (!exists_quietly(install::journal_file(previous_of(runtime, name)))) return steps;
  const auto lock = server_lock(runtime, name);
  const auto recovered = recover_interrupted(runtime, name, false);
  if (!recovered) return steps;  // another call finished it meanwhile
  steps = recovered->steps;
  if (recovered->ok && recovered->was_running) steps.push_back(start_step(runtime, name, "restart-previous"));
  return steps;
}

Value finish_interrupted_updates(const Runtime& runtime) {
  Value recovered = Value::array();
  for (const auto& server : stack::KNOWN) {
    Value steps = finish_interrupted_update(runtime, server.name);
    if (!steps.empty()) recovered.push_back({{"name", server.name}, {"steps", std::move(steps)}});
  }
  return recovered;
}

std::vector<std::string> installed_servers(const Runtime& runtime) {
  std::vector<std::string> names;
  // The registry's order is the stack's: onec, rowline, syntax, connector.
  for (const auto& server : stack::KNOWN)
    if (is_directory_quietly(runtime.layout.server_dir(server.name)) || update_interrupted(runtime, server.name))
      names.push_back(server.name);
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

}  // namespace tavrin::operations
