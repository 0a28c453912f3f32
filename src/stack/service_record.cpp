#include "stack/service_record.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "proc/console_text.h"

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

// When the file was last written, on the wall clock; nothing without one.
std::optional<std::chrono::system_clock::time_point> pid_file_written_at(const fs::path& file) {
  std::error_code error;
  const auto written = fs::last_write_time(file, error);
  if (error) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(written));
}

// The whole file, or nothing when it is missing or cannot be read.
std::optional<std::string> readable(const fs::path& file) {
  try {
    return read_file_bytes(file);
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
}

// The decodings a server's log may need, in the order that fails loudly first:
// code page 1251 takes almost any bytes, so it comes after UTF-8.
std::string decode_log(std::string_view bytes) {
  for (const char* encoding : {"utf-8", "cp1251", "cp866"})
    if (auto text = proc::decode_strict(bytes, encoding)) return std::move(*text);
  return utf8_replaced(bytes);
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

}  // namespace tavrin::stack::service
