/*
 * Carries out a bundle install from start to end and reports it as a list of steps. The Python
 * runtime and the models are staged first, then the wheelhouse is checked against the interpreter
 * that would build the environments, and a mismatch ends the run there. Otherwise the program's
 * own settings and registration are written, and each component goes through install, configure,
 * register and start, followed by autostart and the access report. The functions append to one
 * shared steps array, and most failures become entries in it instead of stopping the run. The ok,
 * deferred and failed tallies of a full run are computed from that array at the end, so an entry's
 * status, success, component and action are what the summary rests on.
 */
#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/transport.h"
#include "core/yaml_result.h"
#include "install/archive.h"
#include "install/download.h"
#include "install/model_store.h"
#include "install/runtime_store.h"
#include "install/settings_edit.h"
#include "operations/connector_registration.h"
#include "operations/installer.h"
#include "operations/server_setup.h"
#include "operations/services.h"
#include "proc/process.h"
#include "stack/access_report.h"
#include "stack/boot_autostart.h"
#include "stack/connector_config.h"
#include "stack/registry.h"
#include "stack/server_source.h"
#include "stack/tavrin_service.h"

namespace tavrin::operations {
namespace {

namespace fs = std::filesystem;

// In bytes, and applied to the end of the text, not its beginning.
constexpr std::size_t kFailureTail = 600;

// The keys of rest are written after component and action, so a key of the same name in rest would
// replace them. Status is not set here: the caller gives it in rest or adds it later.
Value step(std::string_view component, std::string_view action, Value rest = Value::object()) {
  Value entry = {{"component", component}, {"action", action}};
  for (auto& [key, value] : rest.items()) entry[key] = std::move(value);
  return entry;
}

std::string last_chars(std::string_view text, std::size_t count) {
  // Trimming comes before counting, so trailing line breaks do not use up the allowance: "abcde\n"
  // with a count of 3 gives "cde", not "de\n".
  const std::string_view trimmed = trim(text);
  return std::string(trimmed.size() > count ? trimmed.substr(trimmed.size() - count) : trimmed);
}

// What the failed install says first: "<step>: <the end of its output>".
std::string first_failure(const Value& install) {
  if (const auto steps = install.find("steps"); steps != install.end() && steps->is_array())
    for (const auto& entry : *steps) {
      // A step that does not say whether it succeeded is taken as passed. The first one that says
      // false is reported, by its output, else its error, else "no output".
      if (entry.value("success", true)) continue;
      std::string text = last_chars(entry.value("output", ""), kFailureTail);
      if (text.empty()) text = last_chars(entry.value("error", ""), kFailureTail);
      if (text.empty()) text = "no output";
      return fmt::format("{}: {}", entry.value("step", "?"), text);
    }
  // Reached when there is no list of steps or none of them failed; the answer's own error is then
  // the best there is.
  return install.value("error", "no details reported");
}

// An artifact from the web is installed only with the digest the release
// host published for it.
std::optional<std::string> unverifiable(const Value& entry, std::string_view section, std::string_view key) {
  // Nothing returned means the entry may be used. What is not a web address, such as a local path,
  // passes without a digest.
  if (!install::is_web_address(entry.value("resolved", ""))) return std::nullopt;
  // Only the presence of a digest is checked here; stage_python and stage_model hand it on
  // together with the address.
  if (!entry.value("sha256", "").empty()) return std::nullopt;
  return install::unverified_entry(section, key, entry.value("resolved", ""));
}

Value stage_python(const Runtime& runtime, const Value& python) {
  Value entry = step("runtime", "stage-python");
  // A runtime already on disk ends the step before the bundle's entry is looked at, so it is
  // neither replaced nor compared with the one the bundle offers. Whether its version suits the
  // wheels is left to interpreter_mismatch.
  if (const auto found = stack::find_runtime_python(runtime.layout.runtime_dir())) {
    entry["status"] = "ok";
    entry["detail"] = "already staged";
    return entry;
  }
  const std::string resolved = python.value("resolved", "");
  if (auto refusal = unverifiable(python, "python", install::current_platform())) {
    entry["status"] = "error";
    entry["error"] = *refusal;
    return entry;
  }
  const fs::path file = fs::temp_directory_path() / path_from_utf8("tv-python" + install::suffix_for(resolved));
  try {
    // The digest may be empty here, but only for an entry that is not a web address, because
    // unverifiable has refused the others.
    install::download_verified(resolved, file, python.value("sha256", ""));
    const Value staged = install::provision_runtime(runtime.layout, path_to_utf8(file));
    // An answer without a status counts as an error, and an error without a text is shown as the
    // whole answer.
    entry["status"] = staged.value("status", "error");
    if (entry["status"] == "ok")
      entry["python"] = staged.value("python", "");
    else
      entry["error"] = staged.value("error", staged.dump());
  } catch (const std::exception& failure) {
    entry["status"] = "error";
    entry["error"] = failure.what();
  }
  // Reached after success and after a caught failure alike, so the temporary copy goes either way.
  // The error code overload keeps a file that was never written, or cannot be removed, from
  // changing the step's outcome.
  std::error_code ignored;
  fs::remove(file, ignored);
  return entry;
}

Value stage_model(const Runtime& runtime, const install::ModelNeed& model) {
  Value entry = step("models", "stage-model", {{"model", model.key}, {"for", model.for_server}});
  // A model without an entry is put off, not failed: the run goes on and the step is listed under
  // deferred.
  if (!model.entry) {
    entry["status"] = "deferred";
    entry["reason"] = fmt::format("release host ships no '{}' — {} will fall back to a Hugging Face download at runtime",
                                  model.key, model.for_server);
    return entry;
  }
  if (auto refusal = unverifiable(*model.entry, "models", model.key)) {
    entry["status"] = "error";
    entry["error"] = *refusal;
    return entry;
  }
  const Value staged =
      install::stage(runtime.layout, model.key, model.entry->value("resolved", ""), model.entry->value("sha256", ""));
  // The status comes from the staging answer alone, and its keys win over those set above.
  for (const auto& [key, value] : staged.items()) entry[key] = value;
  return entry;
}

// The message of a wheelhouse built for another interpreter than the one
// the environments would be built with; nothing when they fit.
std::optional<std::string> interpreter_mismatch(const Runtime& runtime, const std::optional<std::string>& find_links) {
  // No wheelhouse, and a wheelhouse that names no Python version, both count as fitting, so the
  // run is stopped only on a known difference or on an interpreter that cannot be found or run.
  if (!find_links) return std::nullopt;
  const auto wanted = install::wheelhouse_python(*find_links);
  if (!wanted) return std::nullopt;
  std::string python;
  try {
    python = stack::resolve_build_python(runtime);
  } catch (const std::exception& failure) {
    // Having no interpreter to build with is returned as the message, so it stops the run just as
    // a mismatch does.
    return failure.what();
  }
  // The interpreter is asked itself, and only for major and minor version: 3.12.1 and 3.12.7 both
  // print "3.12" and fit the same wheelhouse.
  const Value ran = proc::run({python, "-c", "import sys;print('%d.%d' % sys.version_info[:2])"},
                              {.timeout = std::chrono::seconds(60)});
  const std::string output = ran.value("output", "");
  if (!ran.value("success", false))
    return fmt::format("could not run {}: {}", python, output.empty() ? ran.value("error", "") : output);
  // print ends its line with a line break; untrimmed, "3.12\n" would never equal "3.12".
  const std::string got(trim(output));
  if (got == *wanted) return std::nullopt;
  return fmt::format(
      "the wheelhouse at {} holds wheels for Python {}, but venvs would be built with Python {} ({}) — no wheel would "
      "match and every server would fail to install. Fix the stage-python step above, or set python_path in "
      "tavrin.yaml to a Python {}.",
      *find_links, *wanted, got, python, *wanted);
}

// The settings file of a stack that has none, keys in their order, numbers
// as numbers.
std::string settings_text(const Settings& settings, const std::string& release_host) {
  Value mapping = {{"stack_root", path_to_utf8(settings.stack_root)}};
  // The optional keys are written only when they hold something. For project, port_offset and
  // base_url the conditions are the ones wire_tavrin uses when it adds them to an existing file,
  // so keep the two in step.
  if (!settings.project.empty()) mapping["project"] = settings.project;
  mapping["host"] = settings.host;
  mapping["port"] = settings.port;
  mapping["transport"] = std::string(transport_name(settings.transport));
  mapping["relay_name"] = settings.relay_name;
  mapping["secret_backend"] = std::string(secret_backend_name(settings.secret_backend));
  mapping["python_path"] = settings.python_path;
  if (settings.port_offset != 0) mapping["port_offset"] = settings.port_offset;
  if (!settings.bind_host.empty()) mapping["bind_host"] = settings.bind_host;
  if (!release_host.empty()) mapping["base_url"] = release_host;
  return make_result(mapping);
}

// The program itself: its settings file, its relay registration, and with
// `start` its background server. Before the servers, so that its entry is
// in the map the connector reads once, when it starts.
void wire_tavrin(const Runtime& runtime, const BundleRequest& request, Value& steps) {
  const Settings& settings = runtime.settings;
  // An address in the request wins over the configured one, even when it is empty, and then no
  // base_url is written. Trailing slashes are dropped first, so "host/releases//" is stored as
  // "host/releases".
  std::string release_host = request.base_url.value_or(settings.base_url);
  while (release_host.ends_with('/')) release_host.pop_back();
  const fs::path file = runtime.layout.tavrin_yaml();
  try {
    // A settings file that exists is never rewritten from the settings in memory. Only up to three
    // keys are offered to append_key, and a key is reported under added only when that call
    // answers true.
    if (exists_quietly(file)) {
      Value entry = step("tavrin", "configure", {{"status", "ok"}, {"detail", "tavrin.yaml already present, kept"}});
      Value added = Value::array();
      const auto append = [&](std::string_view key, const std::string& value) {
        if (install::append_key(file, key, value)) added.push_back(fmt::format("{}: {}", key, value));
      };
      if (!release_host.empty()) append("base_url", release_host);
      if (!settings.project.empty()) append("project", settings.project);
      if (settings.port_offset != 0) append("port_offset", std::to_string(settings.port_offset));
      if (!added.empty()) entry["added"] = added;
      steps.push_back(entry);
    } else {
      // The stack may be new, so the directory has to be made before the file can be written into
      // it.
      fs::create_directories(file.parent_path());
      write_file_atomically(file, settings_text(settings, release_host));
      steps.push_back(step("tavrin", "configure", {{"status", "ok"}, {"config_file", path_to_utf8(file)}}));
    }
  } catch (const std::exception& failure) {
    steps.push_back(step("tavrin", "configure", {{"status", "error"}, {"error", failure.what()}}));
  }

  // Tried even when the settings step failed: the two are guarded apart, so each reports its own
  // outcome.
  try {
    const auto registered = stack::register_tavrin(runtime);
    steps.push_back(step("tavrin", "register",
                         {{"status", "ok"},
                          {"relay_name", registered.relay_name},
                          {"address", registered.address},
                          {"replaced_stale", registered.replaced.empty() ? Value(nullptr) : Value(registered.replaced)}}));
  } catch (const std::exception& failure) {
    steps.push_back(step("tavrin", "register", {{"status", "error"}, {"error", failure.what()}}));
  }
  // The answer is stored as a step unchanged, so its status, component and action are what the
  // tallies read.
  if (request.start) steps.push_back(stack::start_tavrin(runtime));
}

bool has_hbk(const Layout& layout) {
  // A directory that is missing or unreadable sets the error and ends the loop, which gives the
  // same answer as one without such files. Subdirectories are not searched.
  std::error_code error;
  for (fs::directory_iterator it(layout.hbk_dir(), error), end; !error && it != end; it.increment(error))
    if (it->path().extension() == ".hbk") return true;
  return false;
}

// Runs one action, turning anything that escapes it into an error step.
Value guarded_step(std::string_view component, std::string_view action, const std::function<Value()>& run) {
  try {
    return run();
  } catch (const std::exception& failure) {
    return step(component, action, {{"status", "error"}, {"error", failure.what()}});
  }
}

// Starts as a readable store without profiles. When any is false, readable tells an empty store
// from one that could not be opened, and install_server words its reason for deferring by that.
struct Credentials {
  bool readable = true;
  bool any = false;
};

// One server's actions, each failure its own step; later actions of a
// server whose install failed are skipped.
void install_server(const Runtime& runtime, const std::string& server, const install::Profile& profile,
                    const BundleRequest& request, const install::InstallContext& context, const Credentials& credentials,
                    Value& steps) {
  // A server the registry does not know is resolved without a repository, from its name and the
  // bundle directory alone.
  const auto source = stack::resolve_source(
        server, stack::get(server) ? std::optional<std::string>(stack::get(server)->repo) : std::nullopt,
        request.bundle_dir);
  // Set inside the install action and read by the ones after it. If the install throws, it stays
  // false, and the later actions see a failed install.
  bool installed = false;
  tell(request.progress, server + ": install");
  steps.push_back(guarded_step(server, "install", [&] {
    const Value answer = install_mcp_server(
        runtime, {.name = server,
                  .repo = source.repo,
                  .source_path = source.source_path ? std::optional(path_to_utf8(*source.source_path)) : std::nullopt,
                  .find_links = context.find_links,
                  .execute = true});
    // Both parts are needed: status "ok" with success false is an install that ran and failed. An
    // answer that leaves success out counts as succeeded.
    installed = answer.value("status", "") == "ok" && answer.value("success", true);
    Value entry = step(server, "install",
                       {{"status", answer.value("status", "error")}, {"source", source.source},
                        {"deps_from", context.deps_from}, {"success", answer.value("success", Value(nullptr))}});
    // When the status is "ok" the cause lies in one of the install's own steps, so it is looked up
    // there; otherwise the answer carries the error itself.
    if (!installed) entry["error"] = answer.value("status", "") == "ok" ? first_failure(answer) : answer.value("error", "");
    return entry;
  }));

  // Set when configure is put off, and read only by start. Register still runs in that case.
  bool deferred = false;
  const auto later = [&](std::string_view action, const std::function<Value()>& run) {
    // A skipped action still leaves an entry, and skipped counts as failed: when the install of
    // onec fails, the failed list holds onec.install, onec.configure and onec.register.
    if (!installed) {
      steps.push_back(step(server, action, {{"status", "skipped"}, {"reason", "install did not succeed"}}));
      return;
    }
    tell(request.progress, server + ": " + std::string(action));
    steps.push_back(guarded_step(server, action, run));
  };

  // The connector is what the other servers are registered in, so it gets neither of these two
  // actions, only install and start.
  if (server != install::CONNECTOR) {
    later("configure", [&]() -> Value {
      // Putting configure off here keeps a first install without credentials from being counted as
      // failed. The later start is then put off too.
      if (server == "rowline" && !credentials.any) {
        deferred = true;
        return step(server, "configure",
                    {{"status", "deferred"},
                     {"reason", credentials.readable ? "no credential profiles yet — run set_profile then "
                                                       "configure_mcp_server('rowline')"
                                                     : "secrets.enc cannot be read with this key, so the profiles in "
                                                       "it are unavailable - see the secrets step above"}});
      }
      if (server == "syntax" && !has_hbk(runtime.layout)) {
        deferred = true;
        return step(server, "configure",
                    {{"status", "deferred"},
                     {"reason", "no .hbk staged — run provision_syntax_docs then configure_mcp_server('syntax')"}});
      }
      // The rag choice is passed on for onec only; for other servers the request keeps its
      // default.
      ConfigureRequest configure{.name = server, .execute = true};
      if (server == "onec") configure.rag = profile.rag;
      const Value answer = configure_mcp_server(runtime, configure);
      Value entry = step(server, "configure", {{"status", answer.value("status", "error")}});
      // Shows the value the configuring answered with, and the profile's only when the answer
      // names none.
      if (server == "onec") entry["rag"] = answer.value("rag", profile.rag);
      if (answer.value("status", "") != "ok") entry["error"] = answer.value("error", "");
      return entry;
    });
    // Depends on the install alone: a configure step that failed or was deferred does not hold the
    // registration back.
    later("register", [&] {
      const Value answer = register_in_connector(runtime, server);
      Value entry = step(server, "register", {{"status", answer.value("status", "error")}});
      if (answer.value("status", "") != "ok") entry["error"] = answer.value("error", "");
      return entry;
    });
  }

  // Unlike configure and register, a start that is ruled out by a failed install leaves no entry
  // at all.
  if (!request.start || !installed) return;
  tell(request.progress, server + ": start");
  steps.push_back(guarded_step(server, "start", [&] {
    if (deferred)
      return step(server, "start",
                  {{"status", "deferred"},
                   {"reason", "configure is deferred, so the server would exit at once — start it once its config exists"}});
    // Read from the configuration file at this moment, so a relay address put there by an earlier
    // run is enough to let the connector start.
    if (server == install::CONNECTOR &&
        stack::connector_config::redacted(runtime.layout.connector_config()).value("relay_url", "").empty())
      return step(server, "start",
                  {{"status", "deferred"},
                   {"reason", "no relay_url in connector.config.json — set it with configure_connector, then start the "
                              "connector"}});
    // The outcome must hold status and pid, and error whenever the status is not "ok", because
    // these reads have no default to fall back on.
    const Value started = start_outcome(runtime, server);
    Value entry = step(server, "start", {{"status", started["status"]}, {"pid", started["pid"]}});
    if (started["status"] != "ok") entry["error"] = started["error"];
    return entry;
  }));
}

// An install that ran but did not succeed answers status "ok" with success
// false; it failed all the same, and counts with the failures.
bool failed(const Value& entry) {
  // A deferred step is neither a failure nor ok, so it appears only in its own list. A step
  // without success is judged by its status.
  const std::string status = entry.value("status", "");
  return status == "error" || status == "skipped" || entry.value("success", true) == false;
}

// Names have the form "onec.install", in the order of the steps. They need not be unique: two
// deferred models both appear as "models.stage-model".
std::vector<std::string> names_where(const Value& steps, const std::function<bool(const Value&)>& test) {
  std::vector<std::string> names;
  for (const auto& entry : steps)
    if (test(entry)) names.push_back(entry.value("component", "") + "." + entry.value("action", ""));
  return names;
}

std::size_t count_ok(const Value& steps) {
  return static_cast<std::size_t>(std::count_if(steps.begin(), steps.end(), [](const Value& entry) {
    // The status alone would also count an install that ran and failed, and the same step would
    // then stand in both tallies.
    return entry.value("status", "") == "ok" && !failed(entry);
  }));
}

}  // namespace

Value bundle_execute(const Runtime& runtime, const install::Profile& profile, const BundleRequest& request,
                     const install::TextFetch& fetch) {
  // The Python entry, the models, the wheelhouse and the deps_from shown in the report all come
  // from this one context, so the stages below work from the same source.
  const install::InstallContext context = install::resolve_context(request.bundle_dir, request.base_url, &profile, fetch);
  Value steps = Value::array();

  // Read once, before anything is installed. Only whether profiles exist is kept, not their
  // contents, and a store that cannot be read becomes an error step while the run goes on.
  Credentials credentials;
  try {
    credentials.any = !runtime.secrets.profiles().empty();
  } catch (const SecretStoreError& failure) {
    credentials.readable = false;
    steps.push_back(step(
        "secrets", "read",
        {{"status", "error"},
         {"error", failure.what()},
         {"effect", fmt::format("the install continues; rowline waits for credentials. Recover the key that "
                                "encrypted this store and re-run, or move {} aside and enter the profiles again with "
                                "set_profile.",
                                path_to_utf8(runtime.layout.secrets_file()))}}));
  }

  // Must stand before the interpreter check, which asks for the Python the environments would be
  // built with and may find the one staged here.
  if (context.python) {
    tell(request.progress, "runtime: stage-python");
    steps.push_back(stage_python(runtime, *context.python));
  }
  for (const auto& model : context.models) {
    tell(request.progress, "models: stage-model " + model.key);
    steps.push_back(stage_model(runtime, model));
  }

  // Shared by both ways out, so an aborted report opens with the same fields as a full one.
  const Value head = {{"profile", profile.name}, {"rag", profile.rag},      {"execute", true},
                      {"platform", context.platform}, {"deps_from", context.deps_from}};
  // Placed before the settings, the registration and the servers, so a mismatch stops the run
  // while none of them has been touched. The steps taken so far stay in the report.
  if (const auto mismatch = interpreter_mismatch(runtime, context.find_links)) {
    steps.push_back(step("runtime", "check-python", {{"status", "error"}, {"error", *mismatch}}));
    Value result = head;
    result["steps"] = steps;
    result["ok"] = count_ok(steps);
    result["deferred"] = Value::array();
    result["failed"] = Value::array({"runtime.check-python"});
    result["aborted"] = "nothing was installed — fix the error above and re-run";
    return result;
  }

  tell(request.progress, "tavrin: configure");
  wire_tavrin(runtime, request, steps);
  // Servers are handled one after another in the profile's order, and one whose install fails does
  // not keep the next from being tried.
  for (const auto& server : profile.components())
    install_server(runtime, server, profile, request, context, credentials, steps);
  if (request.autostart) {
    tell(request.progress, "stack: autostart");
    Value entry = step("stack", "autostart");
    const Value applied = stack::boot::apply(runtime);
    // The step was made without a status, so it takes the one in the autostart answer, along with
    // the other keys there.
    for (const auto& [key, value] : applied.items()) entry[key] = value;
    steps.push_back(std::move(entry));
  }

  Value result = head;
  result["steps"] = steps;
  // Tallied only now, when no further step is added, so the server and autostart steps are
  // included.
  result["ok"] = count_ok(steps);
  result["deferred"] = names_where(steps, [](const Value& entry) { return entry.value("status", "") == "deferred"; });
  result["failed"] = names_where(steps, failed);
  if (!runtime.settings.project.empty()) result["project"] = runtime.settings.project;
  // Taken last, so it is read after the registrations and starts above have been made.
  result["access"] = stack::access_report::report(runtime);
  return result;
}

}  // namespace tavrin::operations
