// The generic process layer: run a plain program and wait with bounded,
// decoded output; start a long-lived program detached with its output in a
// log file; liveness, ending and descendants; TCP probes and the system's
// table of listening sockets; a server's own interpreter. Not for 1C runs
// nor for trees that must die whole (both in process_tree.h).
// Every function is free of shared state and may run on any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::proc {

using Argv = std::vector<std::string>;
using Environment = std::map<std::string, std::string>;
using Pid = long long;

// The command as one line: arguments joined by blanks, an argument holding a
// blank wrapped in double quotes, nothing else escaped.
std::string display(const Argv& args);

// Time limits throughout the layer are std::chrono::duration<double>, so a
// limit may be given in any unit and in fractions of a second.
struct RunOptions {
  std::optional<std::filesystem::path> cwd{};
  std::chrono::duration<double> timeout = std::chrono::seconds(900);
  bool execute = true;
  std::optional<Environment> env{};  // absent: the program's own environment
};

// Run-and-wait without a shell. The run record, keys in order: executed,
// command, then cwd (dry run) or returncode/success/output or success/error.
// A missing program is part of the record; any other failure to start (a
// missing working directory, no permission) throws
// std::filesystem::filesystem_error.
nlohmann::ordered_json run(const Argv& args, const RunOptions& options = {});

struct DetachedOptions {
  std::optional<std::filesystem::path> cwd{};
  std::filesystem::path log_file{};
  std::optional<Environment> env{};
  // The command is one command line (args[0]) for the system's shell.
  bool shell = false;
};

// Starts the program detached (new session; on Windows DETACHED_PROCESS |
// CREATE_NEW_PROCESS_GROUP), stdin from the null device, stdout and stderr
// appended to the log file, and gives its id at once. Throws
// std::filesystem::filesystem_error (or std::system_error) when it cannot start.
Pid spawn_detached(const Argv& args, const DetachedOptions& options);

bool pid_alive(Pid pid);
bool kill_pid(Pid pid);

// Every live process id mapped to its parent's id; empty when unreadable.
std::map<Pid, Pid> parent_table();

// Creation time of a process where the system keeps one (Windows), else nothing.
std::optional<unsigned long long> creation_time(Pid pid);

// What tells this process apart from any later one given the same id, and
// does not move with the wall clock: its start in clock ticks after the
// boot on Linux (/proc/<pid>/stat), its creation time on Windows. Nothing
// when the system does not tell. Only equality means anything.
std::optional<unsigned long long> start_identity(Pid pid);

// When the process was started, on the wall clock; nothing when the system
// does not tell (the process is gone, no access, no /proc). On Linux it is
// derived from the boot time, which the system gives to the second, so two
// readings may differ by up to a second.
std::optional<std::chrono::system_clock::time_point> started_at(Pid pid);

// Children, then their children, ... (each generation sorted by id).
std::vector<Pid> descendants(Pid pid);

bool port_listening(int port, const std::string& host = "127.0.0.1",
                    std::chrono::duration<double> timeout = std::chrono::milliseconds(500));

struct Listener {
  std::string address;
  int port = 0;
  std::optional<Pid> pid{};

  friend bool operator==(const Listener&, const Listener&) = default;
};

// The listening sockets the system lists for the port (`ss -ltnp` or
// `netstat -ano -p tcp`); empty when the table cannot be read.
std::vector<Listener> listeners(int port);

// The parsers behind `listeners`, kept pure so recorded outputs can be tested
// on any system.
std::vector<Listener> parse_ss(std::string_view text, int port);
std::vector<Listener> parse_netstat(std::string_view text, int port);

std::filesystem::path venv_python(const std::filesystem::path& server_dir);
std::filesystem::path host_python();

// How the program invokes itself (the boot entry, the credential hand-over,
// guidance texts): the absolute path of the running executable as a
// one-element command, "mcp-tavrin" when the system does not tell.
Argv tavrin_command();

}  // namespace tavrin::proc
