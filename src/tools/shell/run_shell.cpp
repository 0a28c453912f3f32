#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/paths.h"
#include "core/quote.h"
#include "proc/child_environment.h"
#include "proc/process.h"
#include "proc/process_tree.h"
#include "proc/scratch_directory.h"
#include "secrets/masking.h"
#include "tools/shell/command_gate.h"
#include "tools/shell/family.h"
#include "tools/shell/output_readback.h"
#include "tools/shell/program_gate.h"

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

// The longest a foreground command may be given: a day.
constexpr long long kLongestTimeout = 24 * 60 * 60;
// How often a running command's output file is measured against the limit.
constexpr std::chrono::milliseconds kOutputCheck(200);

// How a call starts: the admitted program without a shell, or the line for
// the shell (forced, or no allowlist).
struct Start {
  proc::Argv argv;
  proc::Environment env;
  bool shell = false;      // args[0] is one line for the system's shell
  bool forced = false;     // a shell reads the line
};

Start shell_start(const std::string& shell, const std::string& command) {
  return {start_argv(shell, command), proc::environment_for_children(), shell != "powershell", true};
}

Value background_run(const Runtime& runtime, const ShellRequest& request, const std::string& shell, const Scrubbed& masked,
                     const fs::path& cwd, const Start& start) {
  const fs::path log = runtime.layout.logs_dir() / "run_shell.log";
  const proc::Pid pid =
      proc::spawn_detached(start.argv, {.cwd = cwd, .log_file = log, .env = start.env, .shell = start.shell});
  Value audit_args{{"command", request.command}, {"cwd", path_to_utf8(cwd)}};
  if (start.forced) audit_args["forced"] = true;
  runtime.audit.record("run_shell", audit_args, "ok", fmt::format("background pid={}", pid));
  Value answer{{"command", masked.text},
               {"cwd", path_to_utf8(cwd)},
               {"background", true},
               {"shell", shell},
               {"forced", start.forced},
               {"pid", pid},
               {"alive", proc::pid_alive(pid)},
               {"log", path_to_utf8(log)}};
  if (masked.found > 0) answer["secrets_masked"] = masked.found;
  answer["note"] = fmt::format(fmt::runtime(kBackgroundNote), pid, pid);
  answer["executed"] = true;
  return ok_result(answer);
}

bool is_cwd_directory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error) && !error;
}

std::uintmax_t output_size(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

}  // namespace

Value run_shell(const Runtime& runtime, const ShellRequest& request) {
  const Settings& settings = runtime.settings;
  if (!settings.shell_enabled) return error_result("run_shell is disabled (shell_enabled: false in tavrin.yaml)");
  if (request.timeout <= 0 || request.timeout > kLongestTimeout)
    return error_result(fmt::format("timeout must be a positive number of seconds up to {}, got {}", kLongestTimeout,
                                    request.timeout));

  const auto secrets = known_secrets(runtime);
  const Scrubbed masked = scrub(request.command, secrets);
  const fs::path cwd = request.cwd ? path_from_utf8(*request.cwd) : runtime.layout.root();
  const std::string cwd_text = path_to_utf8(cwd);

  // With an allowlist and without force no shell reads the line: it is split
  // by the strict word grammar and its program started directly, or refused.
  const bool gated = !settings.shell_allowlist.empty() && !request.force;
  const auto admission = settings.shell_allowlist.empty()
                             ? std::optional<shell::Admission>()
                             : std::optional<shell::Admission>(shell::admit(request.command, settings.shell_allowlist, cwd));
  if (gated && !admission->admitted()) return error_result(scrub(admission->refusal, secrets).text);

  const auto shell = shell::resolve_kind(request.shell);
  if (!shell)
    return error_result(
        fmt::format("shell must be one of {}, got {}", shell::kShellKinds, quoted_literal(request.shell)));
  const std::string shown_shell = gated ? "none" : *shell;
  const Start start = gated ? Start{admission->argv, admission->env, false, false} : shell_start(*shell, request.command);

  if (!request.execute) {
    runtime.audit.record("run_shell", {{"command", request.command}, {"cwd", cwd_text}}, "ok", "dry-run");
    Value answer{{"dry_run", true},
                 {"command", masked.text},
                 {"cwd", cwd_text},
                 {"program", gated ? scrub(start.argv.front(), secrets).text
                                   : scrub(shell::program_name(request.command), secrets).text},
                 {"allowlisted", !admission || admission->admitted()},
                 {"background", request.background},
                 {"shell", shown_shell}};
    add_masking_note(answer, masked.found);
    return ok_result(answer);
  }
  if (!is_cwd_directory(cwd)) return error_result("cwd does not exist: " + cwd_text);
  if (request.background) return background_run(runtime, request, shown_shell, masked, cwd, start);

  // Output goes into a file of the call's own, never a pipe: a process the
  // command leaves behind would hold a pipe open and the read would wait for
  // it past any limit; the call returns when the started process exits.
  const proc::ScratchDirectory scratch;
  const fs::path output_file = scratch.path() / "output";
  auto tree = proc::ProcessTree::start(start.argv, {.cwd = cwd,
                                                    .env = start.env,
                                                    .output_file = output_file,
                                                    .shell = start.shell,
                                                    .no_window = true});
  const auto limit_bytes = static_cast<std::uintmax_t>(settings.shell_output_limit_mb) * 1024 * 1024;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(request.timeout);
  std::optional<int> returncode;
  std::vector<proc::Victim> killed;
  bool over_limit = false;
  for (;;) {
    const auto remaining = deadline - std::chrono::steady_clock::now();
    try {
      returncode = proc::wait_stoppable(tree, std::min<std::chrono::duration<double>>(remaining, kOutputCheck));
      // Whatever it started to outlive it (a server) goes on running.
      tree.close();
      break;
    } catch (const TimeoutError&) {
      over_limit = output_size(output_file) > limit_bytes;
      if (over_limit || std::chrono::steady_clock::now() >= deadline) {
        killed = tree.kill();
        break;
      }
    }
  }
  // What was written past the limit before the kill landed is not kept.
  if (over_limit) {
    std::error_code ignored;
    fs::resize_file(output_file, limit_bytes, ignored);
  }

  const auto read = shell::read_back(output_file, secrets, request.max_output,
                                     [&runtime] { return log_path(runtime, "run_shell"); }, {.consume_file = true});
  const std::size_t found = std::max(masked.found, read.secrets_found);

  if (!returncode) {
    const std::string why = over_limit ? fmt::format("output over {} MiB", settings.shell_output_limit_mb)
                                       : fmt::format("timeout {}s", request.timeout);
    Value timeout_args{{"command", request.command}};
    if (start.forced) timeout_args["forced"] = true;
    runtime.audit.record("run_shell", timeout_args, "error", fmt::format("{}, killed {}", why, killed.size()));
    Value victims = Value::array();
    for (const auto& victim : killed) victims.push_back({{"pid", victim.pid}, {"image", victim.image}});
    Value fields{{"command", masked.text}, {"output", read.output}, {"killed", victims}};
    fields.update(read.clip_fields);
    if (found > 0) fields["secrets_masked"] = found;
    fields["note"] = killed.empty()
                         ? std::string("the command was killed; nothing it started was still running")
                         : "the command was killed together with every process it had started: " +
                               proc::victims_text(killed);
    if (over_limit) {
      fields["output_limit_exceeded"] = true;
      return error_result(
          fmt::format("command output exceeded shell_output_limit_mb ({} MiB); the command was killed and its output "
                      "cut there",
                      settings.shell_output_limit_mb),
          fields);
    }
    return error_result(fmt::format("command timed out after {}s", request.timeout), fields);
  }

  Value audit_args{{"command", request.command}, {"cwd", cwd_text}};
  if (start.forced) audit_args["forced"] = true;
  runtime.audit.record("run_shell", audit_args, *returncode == 0 ? "ok" : "error", fmt::format("rc={}", *returncode));
  Value answer{{"command", masked.text},
               {"cwd", cwd_text},
               {"shell", shown_shell},
               {"forced", start.forced},
               {"encoding", read.encoding},
               {"returncode", *returncode},
               {"success", *returncode == 0},
               {"output", read.output}};
  answer.update(read.clip_fields);
  add_masking_note(answer, found);
  if (*returncode != 0 && shown_shell == "cmd" && has_non_ascii(request.command)) answer["hint"] = kCmdHint;
  answer["executed"] = true;
  return ok_result(answer);
}

Tool run_shell_tool() {
  return {"run_shell",
          "Run a command on the host: the last resort when no dedicated tool fits. Dry run by default (the resolved "
          "command and working directory); switched off by shell_enabled. With a shell_allowlist and without "
          "force no shell reads the line: it must be plain words with single or double quotes (no operators, "
          "redirections, variables or globs), its program must be one the allowlist names, and that program is "
          "started directly (shell: none). git then runs without system and user configuration and refuses options "
          "that run other programs; a repository's own hooks and configuration still run code, so prefer the "
          "dedicated tools for anything more. force=true (or an empty allowlist) runs the line through the "
          "system's shell (cmd on Windows, sh elsewhere) or PowerShell and answers forced: true. Output is capped "
          "by shell_output_limit_mb; audited, and known secret values are masked in the command and its output.",
          {{"command", ParamType::text, "The command line", true},
           {"cwd", ParamType::text, "Working directory (default: the stack root)"},
           {"timeout", ParamType::integer,
            "Seconds (1 to 86400) before a foreground command is killed with every process it started", false, 120},
           {"execute", ParamType::boolean, "Run it (default: a dry run that shows the command)", false, false},
           {"force", ParamType::boolean,
            "Run the line through the shell even when shell_allowlist does not let it through", false, false},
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
          },
          {.effect = Effect::destroys,
           .stop = stoppable_run(),
           .needs = Needs::nothing,
           .title = "Run a shell command",
           .open_world = true,
           .classes = {{"command", ValueClass::free_text},
                       {"cwd", ValueClass::path},
                       {"shell", ValueClass::plain_name}},
           .outputs = {{"dry_run", OutputType::boolean},
                       {"command", OutputType::text},
                       {"cwd", OutputType::text},
                       {"program", OutputType::text},
                       {"allowlisted", OutputType::boolean},
                       {"background", OutputType::boolean},
                       {"shell", OutputType::text},
                       {"forced", OutputType::boolean},
                       {"encoding", OutputType::text},
                       {"returncode", OutputType::integer},
                       {"success", OutputType::boolean},
                       {"output", OutputType::text},
                       {"hint", OutputType::text},
                       {"secrets_masked", OutputType::integer},
                       {"note", OutputType::text},
                       {"killed", OutputType::list},
                       {"truncated", OutputType::boolean},
                       {"output_chars", OutputType::integer},
                       {"dropped_chars", OutputType::integer},
                       {"dropped_lines", OutputType::integer},
                       {"output_file", OutputType::text},
                       {"pid", OutputType::integer},
                       {"alive", OutputType::boolean},
                       {"log", OutputType::text},
                       {"output_limit_exceeded", OutputType::boolean}}}};
}

}  // namespace tavrin::tools
