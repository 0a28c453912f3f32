#include "stack/service.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/quote.h"
#include "core/text.h"
#include "proc/console_text.h"
#include "stack/binding.h"
#include "stack/systemd_words.h"

namespace tavrin::stack::service {
namespace {

namespace fs = std::filesystem;
using proc::Pid;

std::string file_name(std::string_view name, std::string_view suffix) {
  std::string text(name);
  text += suffix;
  return text;
}

std::optional<long long> integer(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The whole file, or nothing when it is missing or cannot be read.
// When the file was last written, on the wall clock; nothing without one.
std::optional<std::chrono::system_clock::time_point> pid_file_written_at(const fs::path& file) {
  std::error_code error;
  const auto written = fs::last_write_time(file, error);
  if (error) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(written));
}

std::optional<std::string> readable(const fs::path& file) {
  try {
    return read_file_bytes(file);
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
}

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

// The decodings a server's log may need, in the order that fails loudly first:
// code page 1251 takes almost any bytes, so it comes after UTF-8.
std::string decode_log(std::string_view bytes) {
  for (const char* encoding : {"utf-8", "cp1251", "cp866"})
    if (auto text = proc::decode_strict(bytes, encoding)) return std::move(*text);
  return utf8_replaced(bytes);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

// A value with a line break would add a line of its own to the unit (another
// ExecStart, say) or a command of its own to the operator's console.
void refuse_in_unit(std::string_view what, std::string_view value) {
  if (holds_line_break(value))
    throw ValueError(fmt::format(
        "cannot write {} {} into the systemd unit: it holds a line break, which would start a line of its own there",
        what, quoted_literal(value)));
}

void refuse_in_nssm(std::string_view what, std::string_view value) {
  if (holds_line_break(value))
    throw ValueError(fmt::format(
        "cannot write {} {} into the NSSM commands: it holds a line break, which would start a line of its own there",
        what, quoted_literal(value)));
  if (value.find('"') != std::string_view::npos)
    throw ValueError(fmt::format(
        "cannot write {} {} into the NSSM commands: it holds a double quote, which no Windows path and no quoted cmd "
        "argument can carry",
        what, quoted_literal(value)));
}

// A value in double quotes for a cmd line whose program splits it the C
// runtime's way: backslashes just before the closing quote are doubled, or
// the last one would escape the quote.
std::string cmd_quoted(std::string_view value) {
  std::string quoted = "\"";
  quoted.append(value);
  const auto kept = value.find_last_not_of('\\');
  const std::size_t trailing = kept == std::string_view::npos ? value.size() : value.size() - kept - 1;
  quoted.append(trailing, '\\');
  quoted += '"';
  return quoted;
}

// An argument of the NSSM install command: quoted when it holds a blank or a
// character cmd would read as an operator; as it is otherwise.
std::string cmd_argument(std::string_view value) {
  if (value.empty() || value.find_first_of(" \t&|<>^") != std::string_view::npos) return cmd_quoted(value);
  return std::string(value);
}

}  // namespace

fs::path pid_file(const fs::path& etc_dir, std::string_view name) {
  return etc_dir / path_from_utf8(file_name(name, ".pid"));
}

fs::path record_file(const fs::path& etc_dir, std::string_view name) {
  return etc_dir / path_from_utf8(file_name(name, ".start.json"));
}

fs::path log_file(const fs::path& logs_dir, std::string_view name) {
  return logs_dir / path_from_utf8(file_name(name, ".out.log"));
}

std::optional<Pid> read_pid(const fs::path& etc_dir, std::string_view name) {
  const auto text = readable(pid_file(etc_dir, name));
  if (!text) return std::nullopt;
  return integer(trim(*text));
}

Json read_start_record(const fs::path& etc_dir, std::string_view name, std::optional<Pid> pid) {
  const auto text = readable(record_file(etc_dir, name));
  if (!text) return Json::object();
  Json record = Json::parse(without_bom(*text), nullptr, false);
  if (!record.is_object()) return Json::object();
  if (pid) {
    const auto recorded = record.find("pid");
    if (recorded == record.end() || !recorded->is_number_integer() || recorded->get<Pid>() != *pid)
      return Json::object();
  }
  return record;
}

bool written_for(const fs::path& etc_dir, std::string_view name, Pid pid) {
  const Json record = read_start_record(etc_dir, name, pid);
  if (record.empty()) {
    // No record for this id: the pid file alone can name any process. Only
    // one that was already running when the file was last written can be
    // the one it was written for.
    const auto written = pid_file_written_at(pid_file(etc_dir, name));
    const auto began = proc::started_at(pid);
    return written && began && *began <= *written + START_SLACK;
  }
  // The process's own start identity does not move with the wall clock.
  if (const auto identity = record.find("start_identity");
      identity != record.end() && identity->is_number_unsigned()) {
    if (const auto now = proc::start_identity(pid)) return *now == identity->get<unsigned long long>();
  }
  // A record of an earlier build (or a process whose identity cannot be read
  // now): the wall-clock times, with some slack.
  const auto at = record.find("started_at");
  if (at == record.end() || !at->is_string()) return true;
  const auto recorded = parse_iso(at->get_ref<const std::string&>());
  if (!recorded) return true;
  const auto began = proc::started_at(pid);
  if (!began) return true;
  return *began <= *recorded + START_SLACK;
}

std::string log_tail(const fs::path& logs_dir, std::string_view name, int lines, long long since) {
  const auto bytes = readable(log_file(logs_dir, name));
  if (!bytes || lines <= 0) return "";
  const auto size = static_cast<long long>(bytes->size());
  // A file shorter than the offset was truncated or rotated since: all of it is new.
  long long begin = since >= 0 && since <= size ? since : 0;
  const long long last = size - static_cast<long long>(LOG_TAIL_BYTES);
  if (last > begin) {
    // A cut inside a UTF-8 character would fail the whole tail as UTF-8 and
    // hand it to code page 1251: start after the character's continuation bytes.
    begin = last;
    for (int skipped = 0; skipped < 3 && begin < size && (static_cast<unsigned char>((*bytes)[static_cast<std::size_t>(begin)]) & 0xC0) == 0x80;
         ++skipped)
      ++begin;
  }
  const std::string text = decode_log(std::string_view(*bytes).substr(static_cast<std::size_t>(begin)));
  const auto all = split_lines(text);
  const auto first = all.size() > static_cast<std::size_t>(lines) ? all.end() - lines : all.begin();
  std::string kept;
  for (auto line = first; line != all.end(); ++line) {
    if (line != first) kept += '\n';
    kept.append(*line);
  }
  return std::string(trim(kept));
}

std::string iso_local(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  const std::tm local = fmt::localtime(seconds);
  // The offset is the local calendar time read as if it were UTC, less the
  // moment itself: "%z" is no help, as some C runtimes write the zone's name.
  const auto as_utc = std::chrono::sys_days(std::chrono::year(local.tm_year + 1900) /
                                            std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)) /
                                            std::chrono::day(static_cast<unsigned>(local.tm_mday))) +
                      std::chrono::hours(local.tm_hour) + std::chrono::minutes(local.tm_min) +
                      std::chrono::seconds(local.tm_sec);
  const auto offset = std::chrono::duration_cast<std::chrono::minutes>(
      as_utc - std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::from_time_t(seconds)));
  const auto minutes = std::abs(offset.count());
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}{}{:02}:{:02}", local, offset.count() < 0 ? '-' : '+', minutes / 60,
                     minutes % 60);
}

std::optional<std::chrono::system_clock::time_point> parse_iso(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
  const std::string copy(text);
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                  &consumed) != 6)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::string_view zone = std::string_view(copy).substr(static_cast<std::size_t>(consumed));
  std::chrono::minutes offset{0};
  if (zone != "Z") {
    int offset_hours = 0, offset_minutes = 0, zone_consumed = 0;
    const std::string zone_text(zone);
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') ||
        std::sscanf(zone_text.c_str() + 1, "%2d:%2d%n", &offset_hours, &offset_minutes, &zone_consumed) != 2 ||
        zone_consumed != 5)
      return std::nullopt;
    offset = std::chrono::hours(offset_hours) + std::chrono::minutes(offset_minutes);
    if (zone[0] == '-') offset = -offset;
  }
  const auto local = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                     std::chrono::seconds(second);
  return std::chrono::system_clock::time_point(local - offset);
}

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

Json autostart_definition(std::string_view name, const proc::Argv& command, const fs::path& working_dir,
                          std::string_view os_name, std::optional<std::string> service_name) {
  const std::string service = service_name ? *service_name : file_name("mcp-", name);
  const std::string directory = path_to_utf8(working_dir);
  Json definition;
  if (os_name == "windows") {
    for (const auto& argument : command) refuse_in_nssm("the argument", argument);
    refuse_in_nssm("the working directory", directory);
    refuse_in_nssm("the service name", service);
    const std::string program = command.empty() ? std::string() : command.front();
    std::string install = fmt::format("nssm install {} {}", service, cmd_quoted(program));
    for (std::size_t i = 1; i < command.size(); ++i) install += " " + cmd_argument(command[i]);
    const std::string log = cmd_quoted(fmt::format("{}\\{}.out.log", directory, name));
    definition["manager"] = "nssm";
    definition["service"] = service;
    definition["commands"] = {
        install,
        fmt::format("nssm set {} AppDirectory {}", service, cmd_quoted(directory)),
        fmt::format("nssm set {} AppStdout {}", service, log),
        fmt::format("nssm set {} AppStderr {}", service, log),
        fmt::format("nssm start {}", service),
    };
    return definition;
  }
  const auto generic = working_dir.generic_u8string();
  const std::string forward(generic.begin(), generic.end());
  for (const auto& argument : command) refuse_in_unit("the argument", argument);
  refuse_in_unit("the working directory", forward);
  refuse_in_unit("the service name", service);
  const std::vector<std::string> lines = {
      "[Unit]",
      fmt::format("Description={} (1C MCP stack)", without_specifiers(service)),
      "After=network.target",
      "",
      "[Service]",
      fmt::format("WorkingDirectory={}", without_specifiers(forward)),
      fmt::format("ExecStart={}", exec_start(command)),
      "Restart=on-failure",
      "",
      "[Install]",
      "WantedBy=default.target",
  };
  std::string unit;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) unit += '\n';
    unit += lines[i];
  }
  definition["manager"] = "systemd";
  definition["service"] = service;
  definition["unit_file"] = fmt::format("/etc/systemd/system/{}.service", service);
  definition["unit"] = std::move(unit);
  return definition;
}

}  // namespace tavrin::stack::service
