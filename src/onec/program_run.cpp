/*
 * Carries one prepared command line from start to finish and turns the outcome into a
 * CommandResult or an exception. run_program makes the log's directory, runs the program captured,
 * throws for a stopped, missing or timed-out run, and otherwise picks a log text and judges
 * success by the exit code alone. The remaining functions build the texts that callers put into a
 * ProgramRun or return from its failure callback. No state is kept between calls.
 */
#include "onec/program_run.h"

#include <fmt/format.h>

#include "core/call_control.h"
#include "core/errors.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "core/logging.h"
#include "core/text.h"
#include "onec/designer.h"
#include "proc/process_tree.h"

namespace tavrin::onec {

CommandResult run_program(const ProgramRun& run, const std::optional<std::string>& artifact,
                          const FailureText& failure) {
  if (run.log_file && run.log_file->has_parent_path()) std::filesystem::create_directories(run.log_file->parent_path());
  // The display goes as given into this line and into the result's command, so passwords have to
  // be masked before the run is built.
  log::get(log::kOnec)->info("run: {}", run.display);

  // An output file this run begins is its own: a stopped run takes it with
  // it, half written as it is. One that was there before is left alone (a
  // restore names its source here).
  const auto artifact_path = artifact ? std::optional(path_from_utf8(*artifact)) : std::nullopt;
  // Asked before the start, because afterwards a file the run created looks the same as one that
  // was already there.
  const bool artifact_is_new = artifact_path && !exists_quietly(*artifact_path);
  proc::CapturedRun captured;
  try {
    captured = proc::run_captured(run.argv, proc::CaptureOptions{.timeout = run.timeout,
                                                                 .command_line = run.native_command_line,
                                                                 .message_file = run.log_file});
  } catch (const CallStopped&) {
    if (artifact_is_new && is_regular_file_quietly(*artifact_path)) {
      // The error code keeps a failed removal from replacing the stop that is being passed on.
      std::error_code ignored;
      std::filesystem::remove(*artifact_path, ignored);
    }
    throw;
  }
  // Both throws come before the log is read, so these errors carry the runner's message and not
  // the program's output.
  if (captured.outcome == proc::CapturedRun::Outcome::not_found) throw OneCError(run.not_found_message);
  if (captured.outcome == proc::CapturedRun::Outcome::timed_out) {
    // What it started dies with it, or it would hold the infobase's session
    // or lock long after this call gave up; the text says what was ended.
    const std::string killed = captured.killed.empty()
                                   ? "nothing it started was still running"
                                   : "killed together with every process it had started: " +
                                         proc::victims_text(captured.killed);
    throw OneCError(fmt::format("{}; {}", run.timed_out_message, killed));
  }

  std::string log = run.log_file ? read_log(*run.log_file) : std::string();
  // Stderr is used only when the log file gave nothing and stdout is blank once trimmed.
  if (log.empty()) {
    const std::string out(trim(utf8_replaced(captured.out)));
    log = out.empty() ? std::string(trim(utf8_replaced(captured.err))) : out;
  }
  CommandResult result{
      .executed = true,
      .command = run.display,
      .returncode = captured.returncode,
      .success = captured.returncode == 0,
      .log = std::move(log),
      .artifact = artifact,
  };
  // The text was moved out of log above, so the callback has to be given result.log.
  if (captured.returncode != 0) result.error = failure(captured.returncode, result.log);
  return result;
}

std::string masked_display(const proc::Argv& argv, std::initializer_list<std::string_view> password_flags) {
  std::string line;
  for (const auto& argument : argv) {
    if (!line.empty()) line.push_back(' ');
    std::string shown = argument;
    for (const auto flag : password_flags) {
      // Matching is by prefix, so a flag must be passed with its "=": for "--pwd=", the argument
      // "--pwd=a b" becomes "--pwd=***". Quoting looks at the masked text, so a blank in the
      // password adds no quotes.
      if (std::string_view(argument).starts_with(flag)) {
        shown = std::string(flag) + "***";
        break;
      }
    }
    line += shown.find(' ') != std::string::npos ? "\"" + shown + "\"" : shown;
  }
  return line;
}

std::string exit_failure_text(std::string_view program, int returncode, const std::string& log) {
  if (log.empty()) return fmt::format("{} exited with code {} and printed nothing", program, returncode);
  return fmt::format("{} exited with code {}: {}", program, returncode, first_characters(last_line(log), 400));
}

std::string seconds_text(std::chrono::duration<double> limit) { return fmt::format("{}", limit.count()); }

}  // namespace tavrin::onec
