// A started process together with everything it starts, killable as one: on
// Windows a job object (without kill-on-close, so a background server a
// finished command leaves behind survives), elsewhere a new session whose
// process group is killed. Belongs to the one call that started it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proc/process.h"

namespace tavrin::proc {

struct Victim {
  Pid pid = 0;
  std::string image;  // empty when it could not be read
};

struct TreeOptions {
  std::optional<std::filesystem::path> cwd{};
  std::optional<Environment> env{};
  // Standard output and error go here (appended) when given; else they are inherited.
  std::optional<std::filesystem::path> output_file{};
  // The command is one command line (args[0]) for the system's shell.
  bool shell = false;
  // Elsewhere than on Windows: lead a new session (and so a process group).
  bool new_session = true;
};

class ProcessTree {
 public:
  // Starts the process; throws std::system_error when it cannot.
  static ProcessTree start(const Argv& args, const TreeOptions& options = {});

  ProcessTree(ProcessTree&&) noexcept;
  ProcessTree& operator=(ProcessTree&&) noexcept;
  ~ProcessTree();

  Pid pid() const;
  // The exit code; throws tavrin::TimeoutError (core/errors.h) when the timeout passes first (the
  // process keeps running).
  int wait(std::optional<double> timeout_seconds = std::nullopt);
  std::vector<Pid> members() const;
  // Ends every process of the tree, waits up to 10 s for the started one,
  // closes, and gives the victims (listed before the kill).
  std::vector<Victim> kill();
  // Releases the job without ending anything; safe to call again.
  void close();

  struct Impl;

 private:
  explicit ProcessTree(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The executable's file name of a live process, or the empty text.
std::string image_name(Pid pid);

}  // namespace tavrin::proc
