// Running a program to its end with both output streams captured through
// their own pipes, read together so neither can fill up and stall the
// program, keeping only each stream's tail. The time limit ends the started
// process alone. The building block of `run` and of the helper programs the
// layer runs itself (tasklist, taskkill, netstat).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "proc/output_tail.h"
#include "proc/process.h"

namespace tavrin::proc::win {

struct Captured {
  enum class Outcome { finished, timed_out, not_started };
  Outcome outcome = Outcome::not_started;
  unsigned long start_error = 0;  // the Win32 error when not started
  int exit_code = 0;
  OutputTail out;  // the tail of each stream
  OutputTail err;
};

Captured run_captured(const Argv& args, const std::optional<std::filesystem::path>& cwd,
                      const std::optional<Environment>& env, std::chrono::duration<double> timeout,
                      std::size_t tail_bytes = kRunTailBytes);

}  // namespace tavrin::proc::win
