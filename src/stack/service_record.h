// What a background service leaves on disk: a stack server (or the program's
// own HTTP server) started detached keeps a pid file and a start record, and
// writes its output to a log. Starting, stopping and asking about it is
// service_control.h; its boot definition is service_definition.h.
//
// Files of one service <name> (the local name, or the program's relay name):
//   etc/<name>.pid         the process id, decimal, no line end
//   etc/<name>.start.json  the start record: pid, started_at, log_offset,
//                          start_identity (when the system gives one), then
//                          the caller's fields
//   logs/<name>.out.log    standard output and error of every run, appended
//
// Secrets: nothing here writes an environment value anywhere. The started
// process gets the environment; the pid file, the start record and the log
// get only the id, the start time, the log offset and the caller's record
// fields, so a caller puts fingerprints and the start token's digest there,
// never a password or the token itself. What the process writes to its log
// is its own.
//
// A pid file is trusted only for the process it was written for: once the
// recorded process is gone the system may give its id to another program,
// which would be reported as this server and ended by `stop`. The start
// record keeps the process's own start identity (proc::start_identity), and a
// live process with another one is not ours; a pid file without a record is
// trusted only for a process that was running when it was written (see
// `written_for`).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "proc/process.h"

namespace tavrin::stack::service {

using Json = nlohmann::ordered_json;

// A log tail reads at most the last LOG_TAIL_BYTES of the log and gives at
// most LOG_TAIL_LINES lines unless asked otherwise.
inline constexpr std::size_t LOG_TAIL_BYTES = 16000;
inline constexpr int LOG_TAIL_LINES = 25;
// A recorded process counts as the one the start record was written for
// when it started no later than this after the record's `started_at`: the
// record is written to the second after the spawn, and a system that derives
// start times from its boot time (Linux) gives them to the second as well.
inline constexpr std::chrono::seconds START_SLACK{3};

std::filesystem::path pid_file(const std::filesystem::path& etc_dir, std::string_view name);
std::filesystem::path record_file(const std::filesystem::path& etc_dir, std::string_view name);
std::filesystem::path log_file(const std::filesystem::path& logs_dir, std::string_view name);

// The recorded process id; nothing when the pid file is missing, unreadable
// or not an integer (surrounding white space is ignored).
std::optional<proc::Pid> read_pid(const std::filesystem::path& etc_dir, std::string_view name);

// The start record; an empty mapping when it is missing, unreadable, not a
// JSON object, or (with a pid) written for another process id.
Json read_start_record(const std::filesystem::path& etc_dir, std::string_view name,
                       std::optional<proc::Pid> pid = std::nullopt);

// Whether the live process `pid` can be the one the pid file was written
// for. With a start record for this pid that has a `start_identity`: the
// process's own identity is that one (a step of the wall clock changes
// nothing). With an older record without one: it started no later than
// START_SLACK after the record's `started_at`, true when that cannot be told.
// Without a record for this pid: it started no later than START_SLACK after
// the pid file was last written, false when that cannot be told.
bool written_for(const std::filesystem::path& etc_dir, std::string_view name, proc::Pid pid);

// The last `lines` lines of logs/<name>.out.log written after byte `since`
// (from the beginning when the file is shorter than that: it was rotated),
// at most the last LOG_TAIL_BYTES, decoded as UTF-8, code page 1251, code
// page 866 or UTF-8 with replacement, whichever fits first; trimmed. Empty
// when there is no log.
std::string log_tail(const std::filesystem::path& logs_dir, std::string_view name, int lines = LOG_TAIL_LINES,
                     long long since = 0);

// Time as the start record writes it: local time with its UTC offset, ISO
// 8601 to the second (2026-08-04T10:15:02+03:00), and read back.
std::string iso_local(std::chrono::system_clock::time_point when);
std::optional<std::chrono::system_clock::time_point> parse_iso(std::string_view text);

}  // namespace tavrin::stack::service
