// Detached starts, liveness, ending, the process table and TCP probes on
// POSIX systems (Linux: /proc, signals, sessions, `ss`).
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/logging.h"
#include "core/text.h"
#include "proc/process.h"
#include "proc/process_detail.h"
#include "proc/spawn_posix.h"

namespace tavrin::proc {
namespace {

using posix::Fd;

std::optional<pid_t> as_pid(Pid pid) {
  if (pid <= 0 || pid > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Field `index` of the text of /proc/<pid>/stat, counted from 0 after the
// process name: "<pid> (<name>) <state> <ppid> ...", so 0 is the state and 1
// the parent id. The name may itself hold blanks and parentheses, so the
// fields are counted from the last ")".
std::optional<std::string_view> stat_field(std::string_view stat, int index) {
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  for (int field = 0; field <= index; ++field) {
    const auto start = rest.find_first_not_of(" \t\n");
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const auto end = std::min(rest.find_first_of(" \t\n"), rest.size());
    if (field == index) return rest.substr(0, end);
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

std::optional<Pid> parent_in_stat(std::string_view stat) {
  const auto ppid = stat_field(stat, 1);
  if (!ppid || !all_digits(*ppid)) return std::nullopt;
  return std::stoll(std::string(*ppid));
}

// The boot time in seconds since the epoch: the "btime" line of /proc/stat.
std::optional<long long> boot_time() {
  std::ifstream stat("/proc/stat");
  for (std::string line; std::getline(stat, line);) {
    if (!line.starts_with("btime ")) continue;
    const auto value = trim(std::string_view(line).substr(6));
    if (!all_digits(value)) return std::nullopt;
    return std::stoll(std::string(value));
  }
  return std::nullopt;
}

// One pass over /proc; nothing when /proc cannot be listed.
std::optional<std::map<Pid, Pid>> table_from_proc() {
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return std::nullopt;
  std::map<Pid, Pid> table;
  char buffer[2048];
  while (const dirent* entry = readdir(proc.get())) {
    const std::string_view name = entry->d_name;
    if (!all_digits(name)) continue;
    const std::string stat_path = std::string(name) + "/stat";
    const Fd stat(openat(dirfd(proc.get()), stat_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!stat.valid()) continue;
    const auto got = ::read(stat.get(), buffer, sizeof buffer);
    if (got <= 0) continue;
    const auto parent = parent_in_stat(std::string_view(buffer, static_cast<std::size_t>(got)));
    if (parent) table[std::stoll(std::string(name))] = *parent;
  }
  return table;
}

// `ps` where there is no /proc: every line of exactly two all-digit fields.
std::map<Pid, Pid> table_from_ps() {
  const auto output = detail::capture_stdout({"ps", "-eo", "pid=,ppid="}, std::chrono::seconds(10));
  if (!output) {
    log::get(log::kProc)->debug("process table unavailable: ps could not be run");
    return {};
  }
  std::map<Pid, Pid> table;
  std::string_view text = *output;
  while (!text.empty()) {
    const auto end = std::min(text.find('\n'), text.size());
    const std::string line(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    char pid[32];
    char ppid[32];
    char extra[2];
    if (std::sscanf(line.c_str(), "%31s %31s %1s", pid, ppid, extra) != 2) continue;
    if (!all_digits(pid) || !all_digits(ppid)) continue;
    table[std::stoll(pid)] = std::stoll(ppid);
  }
  return table;
}

// A connection to one IPv4 address, given up at the deadline.
bool connects(const sockaddr* address, socklen_t length, std::chrono::steady_clock::time_point deadline) {
  const Fd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket_fd.valid()) return false;
  if (::connect(socket_fd.get(), address, length) == 0) return true;
  if (errno != EINPROGRESS) return false;
  for (;;) {
    pollfd watch{socket_fd.get(), POLLOUT, 0};
    const int ready = poll(&watch, 1, posix::poll_milliseconds(deadline - std::chrono::steady_clock::now()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(socket_fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
}

}  // namespace

Pid spawn_detached(const Argv& args, const DetachedOptions& options) {
  const Argv command = options.shell ? Argv{"/bin/sh", "-c", args.at(0)} : args;
  const Fd log_file = posix::open_append(options.log_file);
  const Fd null_input = posix::open_null_input();
  int error = 0;
  // Leading a session of its own, the child is out of reach of this
  // program's terminal and its end: it outlives a restart of the program.
  const pid_t pid = posix::spawn({.args = command,
                                  .cwd = options.cwd,
                                  .env = options.env,
                                  .in = null_input.get(),
                                  .out = log_file.get(),
                                  .err = log_file.get(),
                                  .new_session = true},
                                 error);
  if (pid < 0) posix::throw_start_error(command, error);
  posix::reap_in_background(pid);
  return pid;
}

// Whether the process has ended and waits only for its parent to collect
// it. An orphan whose new parent never reaps (a container's init that is no
// init) stays such a zombie for good: its ports are closed and it runs no
// more, so it is no running server.
bool is_zombie(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  return stat_field(stat, 0) == std::string_view("Z");
}

bool pid_alive(Pid pid) {
  const auto target = as_pid(pid);
  if (!target) return false;
  if (::kill(*target, 0) == 0) return !is_zombie(*target);
  // EPERM: it exists, under another account.
  return errno == EPERM;
}

bool kill_pid(Pid pid) {
  if (!pid_alive(pid)) return false;
  return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

std::map<Pid, Pid> parent_table() {
  if (auto table = table_from_proc()) return std::move(*table);
  return table_from_ps();
}

std::optional<unsigned long long> creation_time(Pid) { return std::nullopt; }

namespace {

// Field 22 of /proc/<pid>/stat: the start in clock ticks after the boot.
std::optional<unsigned long long> start_ticks(Pid pid) {
  const auto target = as_pid(pid);
  if (!target) return std::nullopt;
  // A plain read: the process may end between the open and the read, which
  // fails with ESRCH, and a file stream would throw from its buffer for that.
  const std::string path = "/proc/" + std::to_string(*target) + "/stat";
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  char buffer[4096];
  const auto got = ::read(file.get(), buffer, sizeof buffer);
  if (got <= 0) return std::nullopt;
  const std::string_view stat(buffer, static_cast<std::size_t>(got));
  const auto ticks = stat_field(stat, 19);
  if (!ticks || ticks->empty() || ticks->size() > 19 || !all_digits(*ticks)) return std::nullopt;
  return std::stoull(std::string(*ticks));
}

}  // namespace

std::optional<unsigned long long> start_identity(Pid pid) { return start_ticks(pid); }

std::optional<std::chrono::system_clock::time_point> started_at(Pid pid) {
  const auto ticks = start_ticks(pid);
  if (!ticks) return std::nullopt;
  const auto boot = boot_time();
  const long per_second = sysconf(_SC_CLK_TCK);
  if (!boot || per_second <= 0) return std::nullopt;
  const auto since_boot = std::chrono::duration<double>(static_cast<double>(*ticks) / per_second);
  return std::chrono::system_clock::time_point(std::chrono::seconds(*boot)) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(since_boot);
}

bool port_listening(int port, const std::string& host, std::chrono::duration<double> timeout) {
  if (port < 1 || port > 65535) return false;
  const auto deadline = detail::deadline_after(timeout);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);
  for (const addrinfo* address = found; address; address = address->ai_next)
    if (connects(address->ai_addr, address->ai_addrlen, deadline)) return true;
  return false;
}

namespace detail {

Argv listeners_command() { return {"ss", "-ltnp"}; }

std::vector<Listener> parse_listeners(std::string_view text, int port) { return parse_ss(text, port); }

bool table_has_listener(std::string_view table, int port) {
  // Lines: "  sl  local_address rem_address   st ...", the local address as
  // <hex address>:<hex port>, state 0A for LISTEN; the first line is a header.
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
  while (!table.empty()) {
    const auto end = std::min(table.find('\n'), table.size());
    const std::string_view line = table.substr(0, end);
    table.remove_prefix(std::min(end + 1, table.size()));
    std::vector<std::string_view> fields;
    for (std::size_t at = 0; at < line.size() && fields.size() < 4;) {
      const auto start = line.find_first_not_of(' ', at);
      if (start == std::string_view::npos) break;
      const auto stop = std::min(line.find(' ', start), line.size());
      fields.push_back(line.substr(start, stop - start));
      at = stop;
    }
    if (fields.size() == 4 && fields[3] == "0A" && fields[1].ends_with(wanted)) return true;
  }
  return false;
}

bool surely_unheld(int port) {
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const Fd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return false;
    std::string table;
    char buffer[65536];
    for (;;) {
      const auto got = ::read(file.get(), buffer, sizeof buffer);
      if (got < 0) return false;
      if (got == 0) break;
      table.append(buffer, static_cast<std::size_t>(got));
    }
    if (table_has_listener(table, port)) return false;
  }
  return true;
}

std::filesystem::path venv_python_relative() { return std::filesystem::path(".venv") / "bin" / "python"; }

std::string_view bare_python() { return "python"; }

}  // namespace detail
}  // namespace tavrin::proc
