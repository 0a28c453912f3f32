#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/paths.h"
#include "core/quote.h"
#include "proc/process.h"
#include "proc/process_tree.h"
#include "proc/scratch_directory.h"
#include "secrets/masking.h"
#include "tools/shell/command_gate.h"
#include "tools/shell/family.h"
#include "tools/shell/output_readback.h"

namespace tavrin::tools {

namespace {

namespace fs = std::filesystem;

// PowerShell writes in the console's code page unless told otherwise.
constexpr std::string_view kPowerShellPrelude = "$OutputEncoding = [Console]::OutputEncoding = [Text.Encoding]::UTF8; ";

constexpr std::string_view kBackgroundNote =
    "started detached; nothing is waited for. Check the log or service_status for whether it came up. Stop it with "
    "taskkill /PID {} /T /F (Windows) or kill {}. The log file itself is not masked - it is written by the command, "
    "not by this tool.";

constexpr std::string_view kCmdHint =
    "the command failed and it contains non-ASCII text: cmd mangles such arguments on the way to programs like "
    "findstr. Re-run with shell=\"powershell\", where Unicode paths work as written.";

// The known secret values, or none when they cannot be had (masking then
// leaves the text as it is, as scrub_text does).
std::vector<std::string> known_secrets(const Runtime& runtime) {
  try {
    return collect(runtime.layout, runtime.secrets);
  } catch (const std::exception&) {
    return {};
  }
}

// The program and arguments that start the line. PowerShell gets the whole
// line as the one argument after -Command, never pasted into a script of
// ours; every other kind is one line for the system's shell, never split by
// hand (cmd reads quotes literally, and a rebuilt list would mangle a quoted
// program path).
proc::Argv start_argv(const std::string& shell, const std::string& command) {
  if (shell == "powershell")
    return {"powershell", "-NoProfile", "-NonInteractive", "-Command", std::string(kPowerShellPrelude) + command};
  return {command};
}

void add_masking_note(Value& answer, std::size_t found) {
  if (found == 0) return;
  answer["secrets_masked"] = found;
  answer["note"] = fmt::format("{} known secret value(s) replaced with {} (connector token / stored credentials)", found,
                               MASK);
}

bool has_non_ascii(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

Value background_run(const Runtime& runtime, const ShellRequest& request, const std::string& shell, const Scrubbed& masked,
                     const fs::path& cwd, bool forced) {
  const fs::path log = runtime.layout.logs_dir() / "run_shell.log";
  const proc::Pid pid = proc::spawn_detached(start_argv(shell, request.command),
                                             {.cwd = cwd, .log_file = log, .shell = shell != "powershell"});
  runtime.audit.record("run_shell", {{"command", request.command}, {"cwd", path_to_utf8(cwd)}}, "ok",
                       fmt::format("background pid={}", pid));
  Value answer{{"command", masked.text},
               {"cwd", path_to_utf8(cwd)},
               {"background", true},
               {"shell", shell},
               {"forced", forced},
               {"pid", pid},
               {"alive", proc::pid_alive(pid)},
               {"log", path_to_utf8(log)}};
  if (masked.found > 0) answer["secrets_masked"] = masked.found;
  answer["note"] = fmt::format(fmt::runtime(kBackgroundNote), pid, pid);
  return ok_result(answer);
}

}  // namespace

Value run_shell(const Runtime& runtime, const ShellRequest& request) {
  const Settings& settings = runtime.settings;
  if (!settings.shell_enabled) return error_result("run_shell is disabled (shell_enabled: false in tavrin.yaml)");

  const auto secrets = known_secrets(runtime);
  const Scrubbed masked = scrub(request.command, secrets);
  const auto effective = shell::effective_shell(request.shell);
  const auto verdict = shell::judge(request.command, effective, settings.shell_allowlist);
  // What the answer shows of the line (a program name in a refusal, the dry
  // run's program) comes from the masked line: a password typed as the first
  // word must not come back.
  const auto shown = shell::judge(masked.text, effective, settings.shell_allowlist);
  if (!verdict.allowed && !request.force)
    return error_result(shown.allowed ? scrub(verdict.refusal, secrets).text : shown.refusal);
  const bool forced = !verdict.allowed;

  const auto shell = shell::resolve_kind(request.shell);
  if (!shell)
    return error_result(
        fmt::format("shell must be one of {}, got {}", shell::kShellKinds, quoted_literal(request.shell)));

  const fs::path cwd = request.cwd ? path_from_utf8(*request.cwd) : runtime.layout.root();
  const std::string cwd_text = path_to_utf8(cwd);

  if (!request.execute) {
    runtime.audit.record("run_shell", {{"command", request.command}, {"cwd", cwd_text}}, "ok", "dry-run");
    Value answer{{"dry_run", true},
                 {"command", masked.text},
                 {"cwd", cwd_text},
                 {"program", shown.program},
                 {"allowlisted", verdict.allowed},
                 {"background", request.background},
                 {"shell", *shell}};
    add_masking_note(answer, masked.found);
    return ok_result(answer);
  }
  if (request.background) return background_run(runtime, request, *shell, masked, cwd, forced);

  // Output goes into a file of the call's own, never a pipe: a process the
  // command leaves behind would hold a pipe open and the read would wait for
  // it past any limit; the call returns when the shell exits.
  const proc::ScratchDirectory scratch;
  const fs::path output_file = scratch.path() / "output";
  auto tree = proc::ProcessTree::start(
      start_argv(*shell, request.command),
      {.cwd = cwd, .output_file = output_file, .shell = *shell != "powershell", .no_window = true});
  std::optional<int> returncode;
  std::vector<proc::Victim> killed;
  try {
    returncode = tree.wait(std::chrono::seconds(request.timeout));
    // Whatever it started to outlive it (a server) goes on running.
    tree.close();
  } catch (const TimeoutError&) {
    killed = tree.kill();
  }

  const auto read = shell::read_back(output_file, secrets, request.max_output,
                                     [&runtime] { return log_path(runtime, "run_shell"); });
  const std::size_t found = std::max(masked.found, read.secrets_found);

  if (!returncode) {
    runtime.audit.record("run_shell", {{"command", request.command}}, "error",
                         fmt::format("timeout {}s, killed {}", request.timeout, killed.size()));
    Value victims = Value::array();
    for (const auto& victim : killed) victims.push_back({{"pid", victim.pid}, {"image", victim.image}});
    Value fields{{"command", masked.text}, {"output", read.output}, {"killed", victims}};
    fields.update(read.clip_fields);
    if (found > 0) fields["secrets_masked"] = found;
    fields["note"] = killed.empty()
                         ? std::string("the command was killed; nothing it started was still running")
                         : "the command was killed together with every process it had started: " +
                               proc::victims_text(killed);
    return error_result(fmt::format("command timed out after {}s", request.timeout), fields);
  }

  runtime.audit.record("run_shell", {{"command", request.command}, {"cwd", cwd_text}}, *returncode == 0 ? "ok" : "error",
                       fmt::format("rc={}", *returncode));
  Value answer{{"command", masked.text},
               {"cwd", cwd_text},
               {"shell", *shell},
               {"forced", forced},
               {"encoding", read.encoding},
               {"returncode", *returncode},
               {"success", *returncode == 0},
               {"output", read.output}};
  answer.update(read.clip_fields);
  add_masking_note(answer, found);
  if (*returncode != 0 && *shell == "cmd" && has_non_ascii(request.command)) answer["hint"] = kCmdHint;
  return ok_result(answer);
}

Tool run_shell_tool() {
  return {"run_shell",
          "Run a command line on the host through its shell (cmd on Windows, sh elsewhere) or PowerShell: the last "
          "resort when no dedicated tool fits. Dry run by default (the resolved command and working directory); "
          "switched off by shell_enabled, limited by shell_allowlist unless force=true (with an allowlist every "
          "program of the line must be in it, and substitutions and redirections into files are refused); audited, "
          "and known secret values are masked in the command and its output.",
          {{"command", ParamType::text, "The command line", true},
           {"cwd", ParamType::text, "Working directory (default: the stack root)"},
           {"timeout", ParamType::integer,
            "Seconds before a foreground command is killed with every process it started", false, 120},
           {"execute", ParamType::boolean, "Run it (default: a dry run that shows the command)", false, false},
           {"force", ParamType::boolean, "Run even when shell_allowlist does not let the command line through", false,
            false},
           {"background", ParamType::boolean,
            "Start detached and return at once with its pid, output appended to logs/run_shell.log; timeout does not "
            "apply",
            false, false},
           {"shell", ParamType::text, "One of auto, cmd, sh, powershell", false, "auto"},
           {"max_output", ParamType::integer,
            "Characters of output to return (both ends kept, the whole in a file); 0 or less returns all", false,
            6000}},
          true,
          [](const Runtime& runtime, const Args& args) {
            return run_shell(runtime, {.command = args.text("command"),
                                       .cwd = args.optional_text("cwd"),
                                       .timeout = args.integer("timeout"),
                                       .execute = args.flag("execute"),
                                       .force = args.flag("force"),
                                       .background = args.flag("background"),
                                       .shell = args.text("shell"),
                                       .max_output = args.integer("max_output")});
          }};
}

}  // namespace tavrin::tools
