/*
 * Creates, replaces, looks up and deletes the machine's entry that starts the stack at boot: a
 * scheduled task on Windows, a systemd unit elsewhere. plan() only describes the entry; apply()
 * starts from that description and passes three gates, rights, command text and settings file,
 * before apply_task() or apply_unit() writes it. Commands go through run(), whose record
 * succeeded() and failure_text() read, so a failed tool comes back as "status" and "error" in the
 * result. An entry is found by its name alone, which follows the project, so after a change of
 * project reapply() needs the previous name to delete the old one.
 */
#include "stack/boot_autostart.h"

#include <chrono>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/quote.h"
#include "core/text.h"
#include "proc/elevation.h"
#include "stack/naming.h"
#include "stack/settings_file.h"
#include "stack/systemd_words.h"

namespace tavrin::stack::boot {

namespace fs = std::filesystem;

namespace {

// Limit for one command, not for an operation: drop() and apply_unit() run two in a row on
// systemd, so they can take up to twice this.
constexpr auto kCommandLimit = std::chrono::seconds(60);
constexpr auto kQueryLimit = std::chrono::seconds(30);

std::string service_unit(std::string_view name) { return fmt::format("{}.service", name); }

// The run record of the command; a program that cannot even be started is a
// failed record too, so no caller has to catch.
Json run(const proc::Argv& args, std::chrono::seconds limit = kCommandLimit) {
  try {
    return proc::run(args, {.timeout = limit});
  } catch (const std::exception& failure) {
    // This record has neither "output" nor "returncode", so failure_text() falls through to
    // "error".
    return {{"executed", true}, {"command", proc::display(args)}, {"success", false}, {"error", failure.what()}};
  }
}

// A record without "success" counts as failed.
bool succeeded(const Json& record) { return record.value("success", false); }

std::string output_of(const Json& record) {
  const auto output = record.find("output");
  if (output == record.end() || !output->is_string()) return {};
  // Trimmed so that output of nothing but blanks counts as none and failure_text() moves on to the
  // error.
  return std::string(trim(output->get_ref<const std::string&>()));
}

std::string error_of(const Json& record) {
  const auto error = record.find("error");
  return error != record.end() && error->is_string() ? error->get<std::string>() : std::string();
}

// What a failed command said: its output, else its error, else its exit code.
std::string failure_text(const Json& record) {
  if (auto output = output_of(record); !output.empty()) return output;
  if (auto error = error_of(record); !error.empty()) return error;
  // -1 is shown when the record holds no exit code.
  return fmt::format("{} exited with code {}", record.value("command", std::string()),
                     record.value("returncode", -1));
}

// The file the stack runs with (or the one apply writes for a stack that has
// none): the entry starts the program with it alone.
std::string settings_path(const Runtime& runtime) { return path_to_utf8(settings_file(runtime)); }

std::string rights_error(const Runtime& runtime) {
  return fmt::format(
      "needs administrator/root — the boot entry is machine-wide. Re-run the installer from an elevated console, or "
      "create it later with: mcp-tavrin autostart --apply {}",
      settings_arguments_text(runtime));
}

// The system's words for a failed file operation.
std::string reason(const std::exception& failure) {
  const auto* system = dynamic_cast<const std::system_error*>(&failure);
  // For a system error the code's message is taken because what() may put its own context in
  // front, and the callers already name the file.
  return system != nullptr ? system->code().message() : std::string(failure.what());
}

// Takes the result by value so that callers can move their plan in. The plan's keys survive, and a
// failed apply() still tells which entry it was about.
Json with_status(Json result, std::string_view status, std::string_view key, std::string value) {
  result["status"] = status;
  result[std::string(key)] = std::move(value);
  return result;
}

struct Dropped {
  bool ok = false;
  std::string error;
};

// Deletes the entry of that name: the task, or the unit (disabled and
// stopped, its file deleted, systemd told). A unit whose file was there and
// that systemd would not disable stays enabled, so that is a failure even
// when the final reload succeeds. Without a file of ours there was nothing to
// disable ("does not exist" is the expected answer) and the reload decides.
Dropped drop(std::string_view name, Manager manager) {
  // For a task the one command decides: deleting a name that does not exist is reported as the
  // failure schtasks gives.
  if (manager == Manager::schtasks) {
    const Json deleted = run(schtasks_delete(name));
    return succeeded(deleted) ? Dropped{true, {}} : Dropped{false, failure_text(deleted)};
  }
  const fs::path file = unit_file(name);
  std::error_code error;
  // Has to be read before the removal: it decides below whether a failed disable counts.
  const bool existed = fs::exists(file, error);
  // Comes before the deletion: once the file is gone, systemctl answers that the unit does not
  // exist and does not disable it.
  const Json disabled = run(systemctl_disable(name));
  std::string removal_error;
  // remove() also returns false when the file is already gone, without setting an error; only a
  // set error is a failure.
  if (existed && !fs::remove(file, error) && error)
    removal_error = fmt::format("could not delete {}: {}", path_to_utf8(file), error.message());
  // Runs even if a step above failed, so that systemd sees what is on disk now. The results are
  // judged only afterwards, and the first failure in order of execution is returned.
  const Json reloaded = run(systemctl_daemon_reload());
  if (existed && !succeeded(disabled)) return {false, failure_text(disabled)};
  if (!removal_error.empty()) return {false, std::move(removal_error)};
  if (!succeeded(reloaded)) return {false, failure_text(reloaded)};
  return {true, {}};
}

Json apply_task(const Runtime& runtime, Json result, const std::string& name) {
  const Json created = run(schtasks_create(name, entry_command(runtime)));
  if (!succeeded(created)) return with_status(std::move(result), "error", "error", failure_text(created));
  return with_status(std::move(result), "ok", "remove_with", fmt::format("schtasks /Delete /TN \"{}\" /F", name));
}

Json apply_unit(const Runtime& runtime, Json result, const std::string& name) {
  const fs::path file = unit_file(name);
  const std::string file_text = path_to_utf8(file);
  // The unit is rewritten whole; what the operator added to an earlier one
  // (the store key's EnvironmentFile=) goes into the new one.
  std::vector<std::string> kept;
  try {
    // Read before the file is overwritten. A file that exists but cannot be read stops the whole
    // operation with nothing written; no content leaves `kept` empty.
    if (const auto existing = read_file_bytes(file)) kept = environment_lines(*existing);
  } catch (const std::exception& failure) {
    return with_status(std::move(result), "error", "error",
                       fmt::format("could not read {}: {} (its Environment lines would be lost)", file_text,
                                   reason(failure)));
  }
  try {
    write_file_atomically(file, unit_text(name, entry_command(runtime), kept));
  } catch (const std::exception& failure) {
    return with_status(std::move(result), "error", "error",
                       fmt::format("could not write {}: {}", file_text, reason(failure)));
  }
  // The reload comes first so that systemd knows the new file when it enables the unit. A failed
  // reload alone is no error: the outcome of enable decides.
  const Json reloaded = run(systemctl_daemon_reload());
  const Json enabled = run(systemctl_enable(name));
  if (!succeeded(enabled)) {
    std::string message = output_of(enabled);
    // When enable failed without saying why, the reload's output may hold the cause; after that
    // come enable's own error text or exit code.
    if (message.empty()) message = output_of(reloaded);
    if (message.empty()) message = failure_text(enabled);
    return with_status(std::move(result), "error", "error", std::move(message));
  }
  return with_status(std::move(result), "ok", "remove_with",
                     fmt::format("systemctl disable --now {} && rm {}", service_unit(name), file_text));
}

}  // namespace

Manager host_manager() { return kWindowsHost ? Manager::schtasks : Manager::systemd; }

// Project "shop" gives "mcp-shop-stack", no project gives "mcp-stack". Stacks with different
// projects thus keep separate entries on one machine.
std::string entry_name(const Settings& settings) {
  const std::string project = project_of(settings);
  return project.empty() ? std::string("mcp-stack") : fmt::format("mcp-{}-stack", project);
}

proc::Argv entry_command(const Runtime& runtime) {
  proc::Argv command = proc::tavrin_command();
  // apply() checks this same command with refusal() and then writes it, so whatever is added here
  // is checked too.
  command.insert(command.end(), {"start", "--config", settings_path(runtime)});
  return command;
}

// Written with "/" on every system: the plan shows it the same from anywhere.
fs::path unit_file(std::string_view name) { return path_from_utf8(fmt::format("{}/{}", UNIT_DIR, service_unit(name))); }

// Reports the first argument that cannot be written into the entry, or nothing when the command
// fits. It must run before task_action(), which does no escaping.
std::optional<std::string> refusal(const proc::Argv& command, Manager manager) {
  for (const auto& argument : command) {
    if (holds_line_break(argument))
      return fmt::format(
          "cannot create the boot entry: the path {} holds a line break, which would end the entry's command there "
          "and start a line of its own. Move the stack (or the program) to a path without one.",
          quoted_literal(argument));
    // The checks below concern the task's command line alone; a path with '%' is not refused for a
    // systemd unit.
    if (manager != Manager::schtasks) continue;
    if (argument.find('"') != std::string::npos)
      return fmt::format(
          "cannot create the boot entry: the path {} holds a double quote, which no Windows path can hold and the "
          "task's command could not keep inside one argument",
          quoted_literal(argument));
    if (argument.find('%') != std::string::npos)
      return fmt::format(
          "cannot create the boot entry: the path {} holds a '%', which Task Scheduler reads as the start of an "
          "environment variable in the task's command and has no way to write as itself. Move the stack (or the "
          "program) to a path without one.",
          quoted_literal(argument));
  }
  return std::nullopt;
}

std::string unit_text(std::string_view name, const proc::Argv& command, const std::vector<std::string>& kept_lines) {
  // The start command ends once it has done its work. Oneshot with RemainAfterExit keeps the unit
  // active after that, so a later stop or `disable --now` still has an active unit to act on.
  std::vector<std::string> lines = {
      "[Unit]",
      fmt::format("Description={} (1C MCP stack)", without_specifiers(name)),
      "After=network.target",
      "",
      "[Service]",
      "Type=oneshot",
      "RemainAfterExit=yes",
  };
  // Inserted at this point so that the lines fall inside [Service]; after [Install] they would
  // belong to the wrong section.
  lines.insert(lines.end(), kept_lines.begin(), kept_lines.end());
  lines.insert(lines.end(), {
                                fmt::format("ExecStart={}", exec_start(command)),
                                "",
                                "[Install]",
                                "WantedBy=multi-user.target",
                            });
  std::string text;
  for (const auto& line : lines) {
    text += line;
    // The last line gets its line feed too.
    text += '\n';
  }
  return text;
}

std::vector<std::string> environment_lines(std::string_view unit) {
  std::vector<std::string> kept;
  bool in_service = false;
  bool continued = false;
  for (const std::string_view line : split_lines(unit)) {
    // A value ended by a backslash goes on in the next line.
    if (continued) {
      // Kept without looking at its key: after `Environment="A=1" \` the line `"B=2"` names no
      // known key and would be lost on its own.
      kept.emplace_back(line);
      continued = trim_back(line).ends_with('\\');
      continue;
    }
    const std::string_view bare = trim(line);
    if (bare.starts_with('[')) {
      // A section header turns collecting on or off; lines before the first header are outside
      // too.
      in_service = bare == "[Service]";
      continue;
    }
    const auto equals = bare.find('=');
    if (!in_service || equals == std::string_view::npos) continue;
    const std::string_view key = trim(bare.substr(0, equals));
    // Other keys are dropped because unit_text() writes its own; a second ExecStart would
    // otherwise pile up on each apply. A commented line has the key "#Environment" and is dropped
    // as well.
    if (key != "EnvironmentFile" && key != "Environment") continue;
    // The original line is kept, not the trimmed one, so the operator's text is carried over
    // unchanged.
    kept.emplace_back(line);
    continued = bare.ends_with('\\');
  }
  return kept;
}

// Only arguments with a blank or tab are quoted: "C:\My App\t.exe" and start become "C:\My
// App\t.exe" start, with the quotes around the path alone. A quote inside an argument would end it
// early, which refusal() prevents.
std::string task_action(const proc::Argv& command) {
  std::string line;
  for (const auto& argument : command) {
    if (!line.empty()) line += ' ';
    if (argument.find_first_of(" \t") != std::string::npos) line += fmt::format("\"{}\"", argument);
    else line += argument;
  }
  return line;
}

proc::Argv schtasks_create(std::string_view name, const proc::Argv& command) {
  // ONSTART with the SYSTEM account runs the task at boot without a user logging on. /F replaces a
  // task of the same name, so applying twice is no error.
  return {"schtasks", "/Create", "/TN", std::string(name), "/TR", task_action(command), "/SC", "ONSTART",
          "/RU",      "SYSTEM",  "/RL", "HIGHEST",          "/F"};
}

proc::Argv schtasks_delete(std::string_view name) { return {"schtasks", "/Delete", "/TN", std::string(name), "/F"}; }

proc::Argv schtasks_query(std::string_view name) { return {"schtasks", "/Query", "/TN", std::string(name)}; }

proc::Argv systemctl_daemon_reload() { return {"systemctl", "daemon-reload"}; }

// Without --now this only sets up the next boot; the stack is not started by applying.
proc::Argv systemctl_enable(std::string_view name) { return {"systemctl", "enable", service_unit(name)}; }

// With --now, unlike enable, so removing the entry also stops the running unit.
proc::Argv systemctl_disable(std::string_view name) { return {"systemctl", "disable", "--now", service_unit(name)}; }

// The manager is a parameter, not taken from the host, so the plan for either system can be made
// anywhere; nothing is run or written.
Json plan(const Runtime& runtime, Manager manager) {
  const std::string name = entry_name(runtime.settings);
  const bool task = manager == Manager::schtasks;
  Json result;
  result["manager"] = task ? "schtasks" : "systemd";
  result["name"] = name;
  result["command"] = proc::display(entry_command(runtime));
  if (!task) result["unit_file"] = path_to_utf8(unit_file(name));
  result["detail"] = task ? fmt::format("boot task \"{}\" running as SYSTEM", name)
                          : fmt::format("systemd unit {} (oneshot, enabled at boot)", service_unit(name));
  result["needs_admin"] = true;
  return result;
}

Json apply(const Runtime& runtime) {
  const Manager manager = host_manager();
  Json result = plan(runtime, manager);
  // Checked first, so that without rights neither the settings file nor the entry is touched.
  if (!proc::is_admin()) return with_status(std::move(result), "error", "error", rights_error(runtime));
  if (auto refused = refusal(entry_command(runtime), manager))
    return with_status(std::move(result), "error", "error", std::move(*refused));
  // At boot the entry has nothing but that file: without one it would fail
  // with "stack_root is required", with one that names another root it would
  // start another stack.
  if (auto unusable = make_settings_file_usable(runtime))
    return with_status(std::move(result), "error", "error", std::move(*unusable));
  // Copied out because `result` is moved away in the call below.
  const std::string name = result["name"].get<std::string>();
  return manager == Manager::schtasks ? apply_task(runtime, std::move(result), name)
                                      : apply_unit(runtime, std::move(result), name);
}

Json reapply(const Runtime& runtime, std::string_view previous_name) {
  Json replaced = nullptr;
  // The order of the conditions matters: the rights are checked before drop() runs a command. An
  // unchanged name needs no deletion, since apply() overwrites that entry itself.
  if (!previous_name.empty() && previous_name != entry_name(runtime.settings) && proc::is_admin() &&
      drop(previous_name, host_manager()).ok)
    replaced = std::string(previous_name);
  // Runs whatever became of the old entry. "replaced" names it only if it was really deleted; null
  // covers no previous name, the same name, missing rights and a failed deletion alike.
  Json result = apply(runtime);
  result["replaced"] = std::move(replaced);
  return result;
}

Json remove(const Runtime& runtime) {
  Json result;
  result["name"] = entry_name(runtime.settings);
  if (!proc::is_admin()) return with_status(std::move(result), "error", "error", "needs administrator/root");
  const Dropped dropped = drop(result["name"].get<std::string>(), host_manager());
  result["status"] = dropped.ok ? "ok" : "error";
  // With sufficient rights "error" is present on success too, as null, whereas a successful
  // apply() has no such key.
  result["error"] = dropped.ok ? Json(nullptr) : Json(dropped.error);
  return result;
}

Json status(const Runtime& runtime) {
  const std::string name = entry_name(runtime.settings);
  Json result;
  result["name"] = name;
  if (host_manager() == Manager::schtasks) {
    result["manager"] = "schtasks";
    // A query that fails for another reason, such as schtasks not starting, also reads as no
    // entry.
    result["exists"] = succeeded(run(schtasks_query(name), kQueryLimit));
    return result;
  }
  const fs::path file = unit_file(name);
  std::error_code error;
  result["manager"] = "systemd";
  // Only the unit file is looked for; whether systemd has it enabled is not asked, and an error
  // while looking reads as absent.
  result["exists"] = fs::exists(file, error);
  result["unit_file"] = path_to_utf8(file);
  return result;
}

}  // namespace tavrin::stack::boot
