// The platform-free half of the process layer: the display form, the shape of
// the run record, the descendants walk, the parsers of the listening-socket
// tables and the interpreter paths. Starting and asking the system is the
// platform's (process_posix.cpp, process_windows.cpp).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "core/logging.h"
#include "core/paths.h"
#include "core/self_exe.h"
#include "core/text.h"
#include "core/text_case.h"
#include "core/url_credentials.h"
#include "proc/console_text.h"
#include "proc/process.h"
#include "proc/process_detail.h"

namespace tavrin::proc {
namespace {

template <typename Number>
std::optional<Number> number(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Endpoint {
  std::string address;
  std::optional<int> port;
};

// "<address>:<port>", the address possibly in square brackets (IPv6), which are dropped.
Endpoint endpoint(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return {std::string(text), std::nullopt};
  Endpoint result{std::string(text.substr(0, colon)), number<int>(text.substr(colon + 1))};
  std::erase(result.address, '[');
  std::erase(result.address, ']');
  return result;
}

Listener listener(const Endpoint& local, std::string_view pid) {
  return {local.address, *local.port, number<Pid>(pid)};
}

// The pid in an `ss` users column: users:(("python",pid=4242,fd=3),...).
std::string_view ss_pid(const std::vector<std::string_view>& fields) {
  for (const auto field : fields) {
    if (!field.starts_with("users:")) continue;
    const auto at = field.find("pid=");
    if (at == std::string_view::npos) continue;
    const auto rest = field.substr(at + 4);
    return rest.substr(0, rest.find(','));
  }
  return {};
}

// Whether a child counts as started by its recorded parent: the system may
// keep a dead parent's id in its children and give that id to a younger process.
bool created_after_parent(Pid child, Pid parent) {
  const auto child_time = creation_time(child);
  if (!child_time) return true;
  const auto parent_time = creation_time(parent);
  if (!parent_time) return true;
  return *child_time >= *parent_time;
}

nlohmann::ordered_json finished(const Argv& args, int returncode, std::string output) {
  nlohmann::ordered_json record;
  record["executed"] = true;
  record["command"] = display(args);
  record["returncode"] = returncode;
  record["success"] = returncode == 0;
  record["output"] = std::move(output);
  return record;
}

std::map<Pid, Pid> readable_parent_table() {
  try {
    return parent_table();
  } catch (const std::exception& e) {
    log::get(log::kProc)->debug("process table unavailable: {}", e.what());
    return {};
  }
}

}  // namespace

std::string display(const Argv& args) {
  std::string line;
  for (const auto& arg : args) {
    if (!line.empty()) line += ' ';
    if (arg.find(' ') == std::string::npos) {
      line += arg;
      continue;
    }
    line += '"';
    line += arg;
    line += '"';
  }
  return line;
}

namespace detail {

nlohmann::ordered_json dry_run_record(const Argv& args, const RunOptions& options) {
  nlohmann::ordered_json record;
  record["executed"] = false;
  record["command"] = display(args);
  record["cwd"] = options.cwd ? nlohmann::ordered_json(options.cwd->string()) : nlohmann::ordered_json(nullptr);
  return record;
}

void log_run(const Argv& args, const RunOptions& options) {
  // An operator's git URL may carry a token: the log shows it masked.
  log::get(log::kProc)->info("run: {} (cwd={})", mask_url_credentials(display(args)),
                             options.cwd ? options.cwd->string() : "null");
}

std::string run_output(const OutputTail& out, const OutputTail& err) {
  const std::string out_text = decode(out.bytes()).text;
  const std::string err_text = decode(err.bytes()).text;
  // Leading blanks are trimmed only where the text really starts: not after
  // text the tail dropped.
  std::string_view head = out_text;
  std::string_view rest = err_text;
  if (!out.after_text()) head = trim_front(head);
  if (head.empty() && !err.after_text()) rest = trim_front(rest);
  std::string joined;
  joined.reserve(head.size() + rest.size());
  joined.append(head);
  joined.append(rest);
  return std::string(last_characters(trim_back(joined), kOutputCharacters));
}

std::string run_output(std::string_view out, std::string_view err) {
  OutputTail whole_out(out.size() + 1);
  OutputTail whole_err(err.size() + 1);
  whole_out.append(out);
  whole_err.append(err);
  return run_output(whole_out, whole_err);
}

nlohmann::ordered_json finished_record(const Argv& args, int returncode, const OutputTail& out,
                                       const OutputTail& err) {
  return finished(args, returncode, run_output(out, err));
}

nlohmann::ordered_json finished_record(const Argv& args, int returncode, std::string_view out,
                                       std::string_view err) {
  return finished(args, returncode, run_output(out, err));
}

nlohmann::ordered_json failed_record(const Argv& args, const std::string& error) {
  nlohmann::ordered_json record;
  record["executed"] = true;
  record["command"] = display(args);
  record["success"] = false;
  record["error"] = error;
  return record;
}

std::string timed_out_message(std::chrono::duration<double> timeout) {
  // fmt writes the shortest form that reads back the same: 2 -> "2", 0.5 -> "0.5".
  return fmt::format("timed out after {}s", timeout.count());
}

std::chrono::steady_clock::time_point deadline_after(std::chrono::duration<double> limit) {
  // A year is forever here.
  const std::chrono::duration<double> longest = std::chrono::hours(24 * 365);
  const auto bounded = std::clamp(limit, std::chrono::duration<double>::zero(), longest);
  return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(bounded);
}

}  // namespace detail

namespace detail {

std::vector<Pid> walk_descendants(const std::map<Pid, Pid>& table, Pid pid, const StartedBy& started_by) {
  std::unordered_map<Pid, std::vector<Pid>> children;
  for (const auto& [child, parent] : table) children[parent].push_back(child);

  std::vector<Pid> found;
  std::set<Pid> seen{pid};
  std::vector<Pid> frontier{pid};
  while (!frontier.empty()) {
    std::vector<Pid> next;
    for (const Pid parent : frontier) {
      const auto it = children.find(parent);
      if (it == children.end()) continue;
      for (const Pid child : it->second) {
        if (seen.contains(child) || !started_by(child, parent)) continue;
        seen.insert(child);
        next.push_back(child);
      }
    }
    std::sort(next.begin(), next.end());
    found.insert(found.end(), next.begin(), next.end());
    frontier = std::move(next);
  }
  return found;
}

}  // namespace detail

std::vector<Pid> descendants(Pid pid) {
  return detail::walk_descendants(readable_parent_table(), pid, created_after_parent);
}

std::vector<Listener> parse_ss(std::string_view text, int port) {
  std::vector<Listener> found;
  for (const auto line : split_lines(text)) {
    const auto fields = split_words(line);
    if (fields.size() < 4 || !lower_utf8(fields[0]).starts_with("listen")) continue;
    const auto local = endpoint(fields[3]);
    if (local.port != port) continue;
    found.push_back(listener(local, ss_pid(fields)));
  }
  return found;
}

std::vector<Listener> parse_netstat(std::string_view text, int port) {
  std::vector<Listener> found;
  for (const auto line : split_lines(text)) {
    const auto fields = split_words(line);
    if (fields.size() < 4 || lower_utf8(fields[0]) != "tcp") continue;
    // The state column is in the host's language; a listening row is the one
    // whose remote port is 0.
    if (endpoint(fields[2]).port != 0) continue;
    const auto local = endpoint(fields[1]);
    if (local.port != port) continue;
    found.push_back(listener(local, fields.back()));
  }
  return found;
}

std::vector<Listener> listeners(int port) {
  if (detail::surely_unheld(port)) return {};
  const auto output = detail::capture_stdout(detail::listeners_command(), std::chrono::seconds(15));
  if (!output) return {};
  return detail::parse_listeners(decode(*output).text, port);
}

std::filesystem::path venv_python(const std::filesystem::path& server_dir) {
  return server_dir / detail::venv_python_relative();
}

std::filesystem::path host_python() {
  auto self = self_executable();
  if (self.empty()) return std::filesystem::path(detail::bare_python());
  return self;
}

Argv tavrin_command() {
  const std::filesystem::path self = self_executable();
  if (self.empty()) return {"mcp-tavrin"};
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(self, error);
  return {path_to_utf8(error ? self : absolute)};
}

}  // namespace tavrin::proc
