// What the platform-free half of the process layer (process_common.cpp,
// console_text.cpp) and each platform's files (*_posix.cpp, *_windows.cpp)
// give each other. Not for callers outside src/proc: they use process.h,
// console_text.h and process_tree.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "proc/output_tail.h"
#include "proc/process.h"

namespace tavrin::proc::detail {

// How many characters of a run's output the run record keeps.
inline constexpr std::size_t kOutputCharacters = 4000;

// ---- Provided by process_common.cpp and console_text.cpp -------------------

// The run record of a dry run: executed false, command, cwd.
nlohmann::ordered_json dry_run_record(const Argv& args, const RunOptions& options);
// Logs "run: <command> (cwd=<directory>)" at INFO under the process logger.
void log_run(const Argv& args, const RunOptions& options);
// The record of a program that ran to its end, from what was kept of its
// streams, or from the whole streams.
nlohmann::ordered_json finished_record(const Argv& args, int returncode, const OutputTail& out,
                                       const OutputTail& err);
nlohmann::ordered_json finished_record(const Argv& args, int returncode, std::string_view out,
                                       std::string_view err);
// The record of a program that could not be found or ran out of time.
nlohmann::ordered_json failed_record(const Argv& args, const std::string& error);
// "timed out after <seconds>s", the seconds as the caller gave them (2, 0.5).
std::string timed_out_message(std::chrono::duration<double> timeout);
// The time point `limit` from now: now for a negative limit, and no later
// than a year from now, so that no limit overflows the clock.
std::chrono::steady_clock::time_point deadline_after(std::chrono::duration<double> limit);
// Both streams decoded, joined (output first), trimmed, the last 4000 characters:
// from what was kept of them, or from the whole streams.
std::string run_output(const OutputTail& out, const OutputTail& err);
std::string run_output(std::string_view out, std::string_view err);

// Whether a child counts as started by its recorded parent.
using StartedBy = std::function<bool(Pid child, Pid parent)>;
// The descendants walk over a process-parent table: children of `pid`, then
// theirs, each generation sorted by id; `pid` itself and repeats left out.
std::vector<Pid> walk_descendants(const std::map<Pid, Pid>& table, Pid pid, const StartedBy& started_by);

// Strict UTF-8 with an optional leading byte-order mark, which is dropped.
std::optional<std::string> decode_utf8_strict(std::string_view bytes);

// ---- Provided by each platform's file --------------------------------------

// Standard output of a helper program the layer itself runs (`ss`, `netstat`,
// `pgrep`, `ps`), whole up to a few MiB; nothing when it cannot be run or
// runs past the limit.
std::optional<std::string> capture_stdout(const Argv& args, std::chrono::duration<double> timeout);

// Whether the error a process tree's start threw says the program is not there.
bool is_missing_program(const std::error_code& error);

// The command that lists listening TCP sockets here, and the parser of its output.
Argv listeners_command();
std::vector<Listener> parse_listeners(std::string_view text, int port);
// True only when the system's own socket table, read without starting a
// program, shows no listening TCP socket on the port; false when it does or
// cannot be read. Spares the listing program in the common case.
bool surely_unheld(int port);
// The kernel's TCP socket table (/proc/net/tcp or tcp6) holds a listening
// socket on the port.
bool table_has_listener(std::string_view table, int port);

// Where a server's interpreter sits under its directory (".venv/bin/python"),
// and the interpreter's bare name when nothing better is known.
std::filesystem::path venv_python_relative();
std::string_view bare_python();

}  // namespace tavrin::proc::detail
