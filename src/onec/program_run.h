// What the three platform programs' runners share once their argument lists
// are built: the log line, the start as a process tree with both streams
// captured, the time limit that kills the whole tree, the log read back. The
// runners keep their own messages and their own idea of failure.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <optional>
#include <string>

#include "onec/command_result.h"
#include "proc/process.h"

namespace tavrin::onec {

struct ProgramRun {
  proc::Argv argv;
  std::string display;                               // what the log line shows
  std::optional<std::filesystem::path> log_file{};   // read back after the run
  std::chrono::duration<double> timeout = std::chrono::seconds(600);
  std::optional<std::string> native_command_line{};  // Windows only
  std::string not_found_message;                     // OneCError texts
  std::string timed_out_message;
};

// The error text of a run that exited non-zero, from its exit code and log.
using FailureText = std::function<std::string(int returncode, const std::string& log)>;

// Creates the log's parent directories, logs "run: <display>", runs the
// program and waits; the executed result with the log (the log file's text,
// else stdout, else stderr; trimmed) and, when the exit code is not 0, the
// error `failure` gives. Throws OneCError for a missing executable or a timeout;
// a timeout's text is the runner's message followed by "; killed together with
// every process it had started: <victims>" (or "; nothing it started was
// still running").
CommandResult run_program(const ProgramRun& run, const std::optional<std::string>& artifact,
                          const FailureText& failure);

// The display of an `ibcmd` or `rac` command line: the value after "=" of each
// password flag replaced by ***, arguments holding a blank quoted.
std::string masked_display(const proc::Argv& argv, std::initializer_list<std::string_view> password_flags);

// "<program> exited with code <code>: <last log line, 400 characters>".
std::string exit_failure_text(std::string_view program, int returncode, const std::string& log);

// "600", "0.5": the limit in seconds as the caller gave it.
std::string seconds_text(std::chrono::duration<double> limit);

}  // namespace tavrin::onec
