#include "secrets/audit_log.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "core/owner_only.h"
#include "secrets/masking.h"
#include "secrets/redact.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The call the tool runner serves on this thread, whose parts the log
// gathers instead of writing (AuditLog::CallRecord).
thread_local AuditLog::CallRecord* open_call = nullptr;

std::string dump_scalar(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_json(std::string& out, const Json& value, std::size_t depth = 0) {
  if (value.is_structured() && depth >= kMaxWalkDepth) {
    out += dump_scalar(Json(REDACTED));
    return;
  }
  if (value.is_object()) {
    out += '{';
    const char* separator = "";
    for (const auto& [key, member] : value.items()) {
      out += separator;
      out += dump_scalar(Json(key));
      out += ": ";
      append_json(out, member, depth + 1);
      separator = ", ";
    }
    out += '}';
    return;
  }
  if (value.is_array()) {
    out += '[';
    const char* separator = "";
    for (const auto& item : value) {
      out += separator;
      append_json(out, item, depth + 1);
      separator = ", ";
    }
    out += ']';
    return;
  }
  out += dump_scalar(value);
}

// Masks the texts inside the entry before it is encoded: a secret holding a
// quote or a backslash no longer appears verbatim once escaped in JSON.
Json masked(const Json& value, const std::vector<std::string>& secrets, std::size_t depth = 0) {
  if (value.is_string()) return scrub(value.get_ref<const std::string&>(), secrets).text;
  if (!value.is_structured()) return value;
  if (depth >= kMaxWalkDepth) return REDACTED;
  if (value.is_array()) {
    auto result = Json::array();
    for (const auto& item : value) result.push_back(masked(item, secrets, depth + 1));
    return result;
  }
  auto result = Json::object();
  for (const auto& [key, member] : value.items())
    result[scrub(key, secrets).text] = masked(member, secrets, depth + 1);
  return result;
}

// A digest the log keeps unmasked: a plain lower-case name and at least 32
// lower-case hex digits, which carry no text of their own.
bool plain_digest(const std::string& name, const Json& value) {
  const auto name_character = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
  const auto hex_digit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  if (name.empty() || !std::all_of(name.begin(), name.end(), name_character) || !value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() >= 32 && text.size() <= 128 && std::all_of(text.begin(), text.end(), hex_digit);
}

void append_line(const fs::path& path, const std::string& line) {
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  create_owner_only(path);
  std::ofstream out;
  // Unbuffered, so the whole line goes out in one write in append mode and
  // lines of concurrent writers do not interleave.
  out.rdbuf()->pubsetbuf(nullptr, 0);
  out.open(path, std::ios::binary | std::ios::app);
  if (!out) return;
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace

std::string audit_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(when);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss time{micros - day};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 time.hours().count(), time.minutes().count(), time.seconds().count());
  if (const auto fraction = time.subseconds().count(); fraction != 0) text += fmt::format(".{:06}", fraction);
  return text + "+00:00";
}

Json audit_entry(std::chrono::system_clock::time_point when, std::string_view tool, const Json& args,
                 std::string_view status, std::string_view detail) {
  Json entry = Json::object();
  entry["ts"] = audit_timestamp(when);
  entry["tool"] = tool;
  entry["status"] = status;
  entry["args"] = args.is_null() ? Json::object() : redact_by_name(args);
  if (!detail.empty()) entry["detail"] = detail;
  return entry;
}

std::string audit_json(const Json& value) {
  std::string out;
  append_json(out, value);
  return out;
}

AuditLog::AuditLog(fs::path path, SecretValues secret_values)
    : path_(std::move(path)), secret_values_(std::move(secret_values)) {}

void AuditLog::record(std::string_view tool, const Json& args, std::string_view status, std::string_view detail,
                      const Json& digests) const noexcept {
  try {
    if (open_call != nullptr && &open_call->log_ == this) {
      open_call->parts_.push_back(
          {{"tool", tool}, {"args", args}, {"status", status}, {"detail", detail}, {"digests", digests}});
      return;
    }
    write(audit_entry(std::chrono::system_clock::now(), tool, args, status, detail), digests);
  } catch (...) {
    // Auditing never makes an operation fail.
  }
}

AuditLog::CallRecord::CallRecord(const AuditLog& log, std::string tool)
    : log_(log), tool_(std::move(tool)), outer_(open_call) {
  open_call = this;
}

AuditLog::CallRecord::~CallRecord() {
  open_call = outer_;
  try {
    Json digests;
    const Json entry = folded_call_entry(std::chrono::system_clock::now(), tool_, parts_, broke_, digests);
    if (!entry.is_null()) log_.write(entry, digests);
  } catch (...) {
    // Auditing never makes an operation fail.
  }
}

void AuditLog::CallRecord::broke(std::string detail) { broke_ = std::move(detail); }

Json folded_call_entry(std::chrono::system_clock::time_point when, std::string_view tool,
                       const std::vector<Json>& parts, std::string_view broke, Json& digests) {
  if (parts.empty()) return nullptr;
  const auto text_of = [](const Json& part, const char* key) { return part.value(key, std::string()); };
  // The tool's own record is the last one under its name; a call whose runs
  // alone recorded (a designer step under its operation's name) is headed by
  // its first run.
  std::size_t head = 0;
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (text_of(parts[i], "tool") == tool) head = i;

  Json args = parts[head]["args"].is_object() ? parts[head]["args"] : Json::object();
  std::string status = text_of(parts[head], "status");
  bool refused = false;
  bool failed = !broke.empty();
  Json steps = Json::array();
  digests = Json::object();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Json& part = parts[i];
    const std::string part_status = text_of(part, "status");
    refused = refused || part_status == "refused";
    failed = failed || part_status == "error";
    if (part["digests"].is_object())
      for (const auto& [name, value] : part["digests"].items())
        if (i == head || !digests.contains(name)) digests[name] = value;
    if (i == head) continue;
    if (text_of(part, "tool") == tool) {
      // Another record under the tool's name (the production guard's):
      // its arguments join the head's.
      if (part["args"].is_object())
        for (const auto& [key, value] : part["args"].items())
          if (!args.contains(key)) args[key] = value;
    }
    Json step = Json::object();
    step["op"] = text_of(part, "tool");
    step["status"] = part_status;
    step["args"] = part["args"].is_object() ? redact_by_name(part["args"]) : Json::object();
    if (const auto detail = text_of(part, "detail"); !detail.empty()) step["detail"] = detail;
    steps.push_back(std::move(step));
  }
  if (refused)
    status = "refused";
  else if (failed)
    status = "error";
  std::string detail = broke.empty() ? text_of(parts[head], "detail") : std::string(broke);
  Json entry = audit_entry(when, tool, args, status, detail);
  if (!steps.empty()) entry["steps"] = std::move(steps);
  return entry;
}

void AuditLog::write(const Json& unmasked, const Json& digests) const noexcept {
  try {
    std::vector<std::string> secrets;
    try {
      if (secret_values_) secrets = secret_values_();
    } catch (const std::exception&) {
      // Without the values the line is still written, redacted by name.
    }
    const Json entry = masked(unmasked, secrets);
    std::string line = scrub(audit_json(entry), secrets).text;
    // Added after masking, to the line's closing brace: nothing in them is
    // text that could hold a secret.
    Json kept = Json::object();
    if (digests.is_object())
      for (const auto& [name, value] : digests.items())
        if (plain_digest(name, value)) kept[name] = value;
    if (!kept.empty() && line.ends_with('}')) {
      line.pop_back();
      line += ", \"digests\": " + audit_json(kept) + "}";
    }
    line += '\n';
    append_line(path_, line);
  } catch (...) {
    // Auditing never makes an operation fail.
  }
}

std::vector<Json> AuditLog::tail(std::size_t limit) const {
  std::vector<Json> entries;
  std::ifstream in(path_, std::ios::binary);
  if (!in || limit == 0) return entries;
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return entries;

  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    const auto end = std::min(text.find('\n', start), text.size());
    std::string_view line(text.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  const std::size_t first = lines.size() > limit ? lines.size() - limit : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    Json entry = Json::parse(lines[i], nullptr, false);
    if (entry.is_object()) entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace tavrin
