// Run-and-wait as a process tree, the same on every system: the tree's
// standard streams go into two files of a private temporary directory, the
// wait is the tree's own, and a run past its limit is killed whole.
#include <algorithm>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "core/call_control.h"
#include "core/errors.h"
#include "core/text.h"
#include "proc/process_detail.h"
#include "proc/process_tree.h"
#include "proc/scratch_directory.h"

namespace tavrin::proc {
namespace {

namespace fs = std::filesystem;

// The last `limit` bytes of the file; nothing when it cannot be read.
std::string read_tail(const fs::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const auto end = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
  const std::size_t from = end > limit ? end - limit : 0;
  in.seekg(static_cast<std::streamoff>(from));
  std::string bytes(end - from, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

// Enough of a file's end to hold its last line.
constexpr std::size_t kStatusTailBytes = 4096;

// The last line of the text that holds anything, as valid UTF-8 without a
// byte-order mark.
std::string status_line_of(const std::string& bytes) {
  std::string text = utf8_replaced(bytes);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  const auto start = text.find_last_of('\n');
  std::string line = start == std::string::npos ? text : text.substr(start + 1);
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string victims_text(const std::vector<Victim>& victims) {
  std::string text;
  for (const auto& victim : victims) {
    if (!text.empty()) text += ", ";
    text += fmt::format("{} (pid {})", victim.image.empty() ? "?" : victim.image, victim.pid);
  }
  return text;
}

int wait_stoppable(ProcessTree& tree, std::optional<std::chrono::duration<double>> timeout,
                   const std::function<void()>& each_look) {
  // Outside a call nobody can ask for a stop: one wait, as before.
  if (!current_call()) return tree.wait(timeout);
  constexpr std::chrono::duration<double> kStopCheck = std::chrono::milliseconds(200);
  const auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() +
                                                std::chrono::duration_cast<std::chrono::steady_clock::duration>(*timeout))
                                : std::nullopt;
  for (;;) {
    if (stop_requested_here()) {
      const auto victims = tree.kill();
      throw CallStopped(fmt::format("the call was cancelled; ended {}", victims_text(victims)));
    }
    if (each_look) each_look();
    auto slice = kStopCheck;
    if (deadline) slice = std::min<std::chrono::duration<double>>(slice, *deadline - std::chrono::steady_clock::now());
    if (slice.count() < 0) slice = std::chrono::duration<double>::zero();
    try {
      return tree.wait(slice);
    } catch (const TimeoutError&) {
      if (deadline && std::chrono::steady_clock::now() >= *deadline) throw;
    }
  }
}

bool missing_program(const std::system_error& error) { return detail::is_missing_program(error.code()); }

CapturedRun run_captured(const Argv& args, const CaptureOptions& options) {
  const ScratchDirectory scratch;
  const fs::path out_file = scratch.path() / "out";
  const fs::path err_file = scratch.path() / "err";
  std::optional<ProcessTree> tree;
  try {
    tree.emplace(ProcessTree::start(args, {.output_file = out_file,
                                           .error_file = err_file,
                                           .command_line = options.command_line,
                                           .no_window = true}));
  } catch (const std::system_error& error) {
    if (detail::is_missing_program(error.code())) return {.outcome = CapturedRun::Outcome::not_found};
    throw;
  }

  int returncode = 0;
  try {
    returncode = wait_stoppable(*tree, options.timeout, [&] {
      auto* call = current_call();
      if (!call) return;
      for (const auto& file : {options.message_file.value_or(fs::path()), out_file, err_file}) {
        if (file.empty()) continue;
        auto line = status_line_of(read_tail(file, kStatusTailBytes));
        if (!line.empty()) return call->set_status(std::move(line));
      }
    });
  } catch (const TimeoutError&) {
    return {.outcome = CapturedRun::Outcome::timed_out, .killed = tree->kill()};
  }
  // A process the program started to outlive it (a server) goes on running.
  tree->close();
  return {.outcome = CapturedRun::Outcome::finished,
          .returncode = returncode,
          .out = read_tail(out_file, options.tail_bytes),
          .err = read_tail(err_file, options.tail_bytes)};
}

}  // namespace tavrin::proc
