#include "stack/service_control.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "stack/binding.h"

namespace tavrin::stack::service {
namespace {

namespace fs = std::filesystem;
using proc::Pid;

void sleep_for(std::chrono::duration<double> span) {
  std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(span));
}

// Whether the process has ended within the wait, asked every 100 ms.
bool gone_within(Pid pid, std::chrono::duration<double> wait) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
  for (;;) {
    if (!proc::pid_alive(pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string endpoint(std::string_view address, int port) { return fmt::format("{}:{}", address, port); }

// The size of the log before this run: everything after it is the new process's.
long long log_size(const fs::path& log) {
  std::error_code error;
  const auto size = fs::file_size(log, error);
  return error ? 0 : static_cast<long long>(size);
}

// The log tail of this run, as a start reports it: the lines written since
// the offset, or a note that there are none and what was left out.
void add_run_tail(Json& result, const fs::path& logs_dir, std::string_view name, long long offset) {
  auto tail = log_tail(logs_dir, name, LOG_TAIL_LINES, offset);
  const bool empty = tail.empty();
  result["log_tail"] = std::move(tail);
  if (empty && offset != 0)
    result["log_note"] = fmt::format(
        "the new process has written nothing to {}.out.log yet; the {} bytes before it in that file are from "
        "earlier runs and are left out",
        name, offset);
}

// Whether the process is the recorded one or runs under it (on Windows the
// recorded process is often a launcher and the server its child).
std::set<Pid> process_and_descendants(Pid pid) {
  std::set<Pid> family{pid};
  for (const Pid child : proc::descendants(pid)) family.insert(child);
  return family;
}

// Step 1 of the wait: the port answers on the probe address.
Json listening(int port, const std::string& probe, Pid pid) {
  Json found;
  found["listening"] = true;
  found["address"] = endpoint(probe, port);
  const auto family = process_and_descendants(pid);
  for (const auto& listener : proc::listeners(port)) {
    if (!listener.pid || !family.contains(*listener.pid)) continue;
    found["server_pid"] = *listener.pid;
    break;
  }
  return found;
}

// The pause before the next probe: a tenth of the time waited so far, within
// FIRST_PROBE_INTERVAL and PROBE_INTERVAL. A server up in 150 ms is seen about
// 15 ms later rather than at the next half second, one that takes minutes is
// still probed every PROBE_INTERVAL, and a refused connect to a local port
// costs next to nothing.
std::chrono::milliseconds next_probe(std::chrono::steady_clock::duration waited) {
  const auto tenth = std::chrono::duration_cast<std::chrono::milliseconds>(waited) / 10;
  return std::clamp(tenth, FIRST_PROBE_INTERVAL, PROBE_INTERVAL);
}

void wait_for_port(Json& result, const fs::path& logs_dir, std::string_view name, Pid pid, long long offset,
                   const StartOptions& options) {
  const int port = *options.port;
  const std::string probe = probe_host(options.host);
  const auto began = std::chrono::steady_clock::now();
  // Bounded: an enormous wait would overflow the clock's arithmetic and end at once.
  const auto waited = std::min(options.wait, std::chrono::duration<double>(LONGEST_WAIT));
  const auto deadline = began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(waited);
  for (;;) {
    if (proc::port_listening(port, probe)) {
      result.update(listening(port, probe, pid));
      return;
    }
    if (!proc::pid_alive(pid)) {
      sleep_for(DEAD_GRACE);
      std::string error = fmt::format("{} exited before it started listening on {}:{}", name, probe, port);
      if (const auto holder = foreign_listener(port, options.host))
        error += fmt::format(" ({}:{} is answering, but from pid {}, not from the process just started)", probe, port,
                             *holder->pid);
      result["started"] = false;
      result["listening"] = false;
      result["error"] = std::move(error);
      add_run_tail(result, logs_dir, name, offset);
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      result["listening"] = false;
      result["still_running"] = true;
      result["error"] = fmt::format(
          "{} is running (pid {}) but {}:{} did not answer within {}s. The process is alive, so this is a slow start "
          "or a hang, not a crash: ask service_status('{}') in a minute before restarting it - a restart begins the "
          "wait from zero.",
          name, pid, probe, port, options.wait.count(), name);
      add_run_tail(result, logs_dir, name, offset);
      if (const auto children = proc::descendants(pid); !children.empty()) result["child_pids"] = children;
      return;
    }
    sleep_for(next_probe(std::chrono::steady_clock::now() - began));
  }
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

}  // namespace

bool collides(std::string_view address, std::string_view host) {
  if (is_wildcard(address) || is_wildcard(host)) return true;
  if (is_loopback(address) && is_loopback(host)) return true;
  return address == host;
}

std::optional<proc::Listener> foreign_listener(int port, std::string_view host) {
  for (auto& listener : proc::listeners(port))
    if (listener.pid && collides(listener.address, host)) return listener;
  return std::nullopt;
}

Json start(const fs::path& etc_dir, const fs::path& logs_dir, std::string_view name, const proc::Argv& command,
           const StartOptions& options) {
  Json result;
  result["name"] = name;
  if (const auto recorded = read_pid(etc_dir, name);
      recorded && proc::pid_alive(*recorded) && written_for(etc_dir, name, *recorded)) {
    result["already_running"] = true;
    result["pid"] = *recorded;
    return result;
  }
  if (options.port) {
    if (const auto holder = foreign_listener(*options.port, options.host)) {
      result["started"] = false;
      result["pid"] = nullptr;
      result["error"] = fmt::format(
          "port {0} is already held by pid {1}: not starting a second {2} that would die on bind. If that is this "
          "server, stop it first (taskkill /PID {1} /T /F, or kill {1}); if it is another program, free the port or "
          "change the one in tavrin.yaml.",
          *options.port, *holder->pid, name);
      result["listener_pid"] = *holder->pid;
      return result;
    }
  }

  const fs::path log = log_file(logs_dir, name);
  const long long offset = log_size(log);
  // The directory first: a process started with nowhere to record it would
  // run on out of reach of stop.
  fs::create_directories(etc_dir);
  const Pid pid = proc::spawn_detached(command, {.cwd = options.cwd, .log_file = log, .env = options.env});
  write_file_atomically(pid_file(etc_dir, name), std::to_string(pid));
  Json record;
  record["pid"] = pid;
  record["started_at"] = iso_local(std::chrono::system_clock::now());
  record["log_offset"] = offset;
  if (const auto identity = proc::start_identity(pid)) record["start_identity"] = *identity;
  for (const auto& [key, value] : options.record_fields.items())
    if (!record.contains(key)) record[key] = value;
  write_file_atomically(record_file(etc_dir, name), record.dump(1, ' ', true));

  result["started"] = true;
  result["pid"] = pid;
  result["command"] = proc::display(command);
  if (!options.port || options.wait.count() <= 0) return result;
  wait_for_port(result, logs_dir, name, pid, offset, options);
  return result;
}

Json stop(const fs::path& etc_dir, std::string_view name, std::chrono::duration<double> wait) {
  Json result;
  result["name"] = name;
  const auto pid = read_pid(etc_dir, name);
  if (!pid) {
    result["stopped"] = false;
    result["reason"] = "no pid file";
    return result;
  }
  const auto forget = [&] {
    std::error_code ignored;
    fs::remove(pid_file(etc_dir, name), ignored);
    fs::remove(record_file(etc_dir, name), ignored);
  };
  result["stopped"] = false;
  result["pid"] = *pid;
  const bool alive = proc::pid_alive(*pid);
  if (alive && !written_for(etc_dir, name, *pid)) {
    // Ours is gone; whoever holds the id now is not ours to end.
    forget();
    result["note"] = fmt::format(
        "pid {} is alive but started after this {} was recorded as started: the id now belongs to another process, "
        "which is left alone",
        *pid, name);
    return result;
  }
  if (alive) {
    proc::kill_pid(*pid);
    if (!gone_within(*pid, wait)) {
      // The files are the only way to find it again: they go only with it.
      result["error"] = fmt::format(
          "pid {0} is still running after it was asked to end; {1}.pid and {1}.start.json are kept. Ask again, or "
          "end it by force (taskkill /PID {0} /T /F, or kill -9 {0}).",
          *pid, name);
      return result;
    }
  }
  forget();
  result["stopped"] = alive;
  return result;
}

Json status(const fs::path& etc_dir, std::string_view name, std::optional<int> port, const std::string& host) {
  const auto pid = read_pid(etc_dir, name);
  const bool running = pid && proc::pid_alive(*pid) && written_for(etc_dir, name, *pid);
  const std::string probe = probe_host(host);
  Json result;
  result["name"] = name;
  result["pid"] = pid ? Json(*pid) : Json(nullptr);
  result["running"] = running;
  result["host"] = host;
  result["port"] = port ? Json(*port) : Json(nullptr);
  if (!port) {
    result["port_listening"] = nullptr;
    return result;
  }
  const bool answered = proc::port_listening(*port, probe) || proc::port_listening(*port, probe, SLOW_PROBE);
  result["port_listening"] = answered;
  if (answered) return result;

  const auto held = proc::listeners(*port);
  if (held.empty()) return result;
  std::vector<std::string> listening_on;
  std::vector<Pid> ids;
  for (const auto& listener : held) {
    listening_on.push_back(endpoint(listener.address, listener.port));
    if (listener.pid && std::find(ids.begin(), ids.end(), *listener.pid) == ids.end()) ids.push_back(*listener.pid);
  }
  std::sort(ids.begin(), ids.end());
  result["listening_on"] = listening_on;
  if (!ids.empty()) result["listener_pid"] = ids.size() == 1 ? Json(ids.front()) : Json(ids);

  std::vector<proc::Listener> own;
  if (running) {
    const auto family = process_and_descendants(*pid);
    for (const auto& listener : held)
      if (listener.pid && family.contains(*listener.pid)) own.push_back(listener);
  }
  result["listener_is_ours"] = !own.empty();
  if (!own.empty()) {
    const Pid server = *own.front().pid;
    result["server_pid"] = server;
    const std::string via = server != *pid ? fmt::format(", started through {}", *pid) : "";
    const bool here = std::any_of(own.begin(), own.end(), [&](const auto& l) { return collides(l.address, host); });
    if (here) {
      result["note"] = fmt::format(
          "{}:{} did not answer, yet the socket there belongs to this server (pid {}{}). It is up but not accepting "
          "connections - still busy starting, or something on this host drops connects to it. Ask again in a minute "
          "before reading logs or restarting it.",
          probe, *port, server, via);
      return result;
    }
    std::vector<std::string> addresses;
    for (const auto& listener : own) addresses.push_back(endpoint(listener.address, listener.port));
    result["note"] = fmt::format(
        "this server (pid {}{}) listens on {}, not on {}: it was started with another bind address than tavrin.yaml "
        "gives now (bind_host / host). Restart it to move it there, or pass host= to probe where it is.",
        server, via, joined(addresses), probe);
    return result;
  }

  std::string note = fmt::format("{}:{} did not answer, but the port is held by {}", probe, *port, joined(listening_on));
  if (!ids.empty()) {
    std::vector<std::string> id_texts;
    for (const Pid id : ids) id_texts.push_back(std::to_string(id));
    note += fmt::format(" (pid {})", joined(id_texts));
  }
  note += ", and that is not this server: ";
  if (running)
    note += fmt::format(
        "none of the processes under {}.pid ({}) owns the socket. Another program has the port, or a copy of this "
        "server started outside the tavrin.",
        name, *pid);
  else
    note += fmt::format(
        "no live process is recorded in {}.pid. Another program has the port, or a copy of this server started "
        "outside the tavrin - start_service will refuse to start a second one on it.",
        name);
  result["note"] = std::move(note);
  return result;
}

}  // namespace tavrin::stack::service
