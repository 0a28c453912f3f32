// Background services: a stack server (or the program's own HTTP server)
// started detached so that it outlives the program, its pid file and start
// record, the wait until its port really answers, its stop, its status, and
// the boot definition (NSSM commands or a systemd unit) an operator applies.
// It knows nothing about which server it runs: the caller passes the name,
// the command, the directory, the environment, the port and the address.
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
//
// No locks: two starts of one service at the same time are not coordinated
// beyond the pid file and the foreign-listener check. `start` blocks for up
// to its wait, so tools call it on a worker thread.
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

// The port is probed every PROBE_INTERVAL while a start waits, sooner just
// after the spawn (a tenth of the time waited so far, at least
// FIRST_PROBE_INTERVAL); a process found dead gets DEAD_GRACE before the port
// is examined; `status` retries a failed probe with SLOW_PROBE.
inline constexpr std::chrono::milliseconds PROBE_INTERVAL{500};
inline constexpr std::chrono::milliseconds FIRST_PROBE_INTERVAL{10};
inline constexpr std::chrono::milliseconds DEAD_GRACE{1000};
inline constexpr std::chrono::milliseconds SLOW_PROBE{2000};
// A log tail reads at most the last LOG_TAIL_BYTES of the log and gives at
// most LOG_TAIL_LINES lines unless asked otherwise.
inline constexpr std::size_t LOG_TAIL_BYTES = 16000;
inline constexpr int LOG_TAIL_LINES = 25;
// How long `stop` waits for an ended process to be gone before it keeps the
// pid file and says the process did not end.
inline constexpr std::chrono::seconds STOP_WAIT{10};
// A recorded process counts as the one the start record was written for
// when it started no later than this after the record's `started_at`: the
// record is written to the second after the spawn, and a system that derives
// start times from its boot time (Linux) gives them to the second as well.
inline constexpr std::chrono::seconds START_SLACK{3};
// The longest a start waits for its port, whatever it is asked.
inline constexpr std::chrono::hours LONGEST_WAIT{1};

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

// Whether a listener on `address` keeps a server from binding `host`: either
// is a wildcard, both are loopback, or they are equal.
bool collides(std::string_view address, std::string_view host);

// The first listener of the port with a known process id whose address
// collides with the host.
std::optional<proc::Listener> foreign_listener(int port, std::string_view host);

struct StartOptions {
  std::filesystem::path cwd{};
  std::optional<proc::Environment> env{};  // absent: the program's own
  std::optional<int> port{};               // absent: nothing is waited for
  std::string host = "127.0.0.1";
  std::chrono::duration<double> wait = std::chrono::seconds(90);
  // Merged into the start record after its own three fields (a field named
  // like one of those is left out). Fingerprints and digests only.
  Json record_fields = Json::object();
};

// Starts the command detached unless the recorded process (if it is ours,
// see `written_for`) still runs, and with a port returns only when the port
// answers, the process has died, or the wait is over. The result: name,
// already_running, pid; or name, started false, pid null, error,
// listener_pid when a foreign listener holds the port; or name, started,
// pid, command, then listening, address, server_pid,
// or listening, error, log_tail, log_note (a crash; started false), or
// listening, still_running, error, log_tail, log_note, child_pids (a slow
// start). A failure carries `error`. A spawn that fails and a pid file that
// cannot be written throw (std::filesystem::filesystem_error, std::system_error).
Json start(const std::filesystem::path& etc_dir, const std::filesystem::path& logs_dir, std::string_view name,
           const proc::Argv& command, const StartOptions& options);

// Ends the recorded process and removes the pid file and the start record
// once it is gone. The result: name, stopped false, reason "no pid file"; or
// name, stopped, pid, and `error` (both files kept) when the process is still
// alive `wait` after it was asked to end, or `note` when the recorded id now
// belongs to a process that is not ours (left alone, the files removed).
Json stop(const std::filesystem::path& etc_dir, std::string_view name,
          std::chrono::duration<double> wait = STOP_WAIT);

// name, pid, running, host, port, port_listening, and when the port did not
// answer but is held: listening_on, listener_pid, listener_is_ours,
// server_pid, note.
Json status(const std::filesystem::path& etc_dir, std::string_view name, std::optional<int> port,
            const std::string& host = "127.0.0.1");

// The boot definition as text, nothing executed: on "windows" the five NSSM
// commands (manager, service, commands), elsewhere the systemd unit
// (manager, service, unit_file, unit). Values are quoted so that each stays
// one argument; throws ValueError for a value that cannot be written safely
// (a line break anywhere, a double quote on Windows).
Json autostart_definition(std::string_view name, const proc::Argv& command, const std::filesystem::path& working_dir,
                          std::string_view os_name, std::optional<std::string> service_name = std::nullopt);

}  // namespace tavrin::stack::service
