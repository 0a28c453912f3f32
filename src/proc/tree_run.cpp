// Run-and-wait as a process tree, the same on every system: the tree's
// standard streams go into two files of a private temporary directory, the
// wait is the tree's own, and a run past its limit is killed whole.
#include <algorithm>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "core/errors.h"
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

}  // namespace

std::string victims_text(const std::vector<Victim>& victims) {
  std::string text;
  for (const auto& victim : victims) {
    if (!text.empty()) text += ", ";
    text += fmt::format("{} (pid {})", victim.image.empty() ? "?" : victim.image, victim.pid);
  }
  return text;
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
    returncode = tree->wait(options.timeout);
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
