// Starting, stopping and asking about a background service: a stack server
// (or the program's own HTTP server) started detached so that it outlives the
// program, the wait until its port really answers, its stop and its status.
// It knows nothing about which server it runs: the caller passes the name,
// the command, the directory, the environment, the port and the address. The
// files it keeps are service_record.h's.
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

#include "proc/process.h"
#include "stack/service_record.h"

namespace tavrin::stack::service {

// The port is probed every PROBE_INTERVAL while a start waits, sooner just
// after the spawn (a tenth of the time waited so far, at least
// FIRST_PROBE_INTERVAL); a process found dead gets DEAD_GRACE before the port
// is examined; `status` retries a failed probe with SLOW_PROBE.
inline constexpr std::chrono::milliseconds PROBE_INTERVAL{500};
inline constexpr std::chrono::milliseconds FIRST_PROBE_INTERVAL{10};
inline constexpr std::chrono::milliseconds DEAD_GRACE{1000};
inline constexpr std::chrono::milliseconds SLOW_PROBE{2000};
// How long `stop` waits for an ended process to be gone before it keeps the
// pid file and says the process did not end.
inline constexpr std::chrono::seconds STOP_WAIT{10};
// The longest a start waits for its port, whatever it is asked.
inline constexpr std::chrono::hours LONGEST_WAIT{1};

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

}  // namespace tavrin::stack::service
