// A started process together with everything it starts, killable as one: on
// Windows a job object (without kill-on-close, so a background server a
// finished command leaves behind survives), elsewhere a new session whose
// process group is killed. Belongs to the one call that started it.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "proc/process.h"

namespace tavrin::proc {

struct Victim {
  Pid pid = 0;
  std::string image;  // empty when it could not be read
};

// Standard input is always the null device. Neither input nor output is ever
// this program's own: on the stdio transport they carry the protocol, and a
// child that printed there would corrupt it.
struct TreeOptions {
  std::optional<std::filesystem::path> cwd{};
  std::optional<Environment> env{};
  // Standard output goes here (appended) when given, else to the null device.
  std::optional<std::filesystem::path> output_file{};
  // Standard error goes here (appended) when given; else along with standard
  // output into its file, or without one to this program's standard error (its log).
  std::optional<std::filesystem::path> error_file{};
  // Windows only: the raw command line to start the program with, exactly as
  // it stands, for programs that parse their command line themselves.
  std::optional<std::string> command_line{};
  // The command is one command line (args[0]) for the system's shell.
  bool shell = false;
  // Elsewhere than on Windows: lead a new session (and so a process group).
  bool new_session = true;
  // Windows only: a console program gets a hidden console of its own, so no
  // window pops up when this program runs without a console. The console's
  // host process (conhost.exe) then belongs to the tree as well.
  bool no_window = false;
  // Neither stream is kept: without files, standard error goes to the null
  // device too (a GUI program's chatter has no reader).
  bool quiet = false;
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
  int wait(std::optional<std::chrono::duration<double>> timeout = std::nullopt);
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

// Waits like `ProcessTree::wait`, looking a few times a second whether the
// call this thread runs was cancelled: then the whole tree is killed and
// tavrin::CallStopped (core/call_control.h) thrown.
// `each_look`, when given, runs at every look.
int wait_stoppable(ProcessTree& tree, std::optional<std::chrono::duration<double>> timeout,
                   const std::function<void()>& each_look = {});

// Whether the error `ProcessTree::start` threw says the program is not there.
bool missing_program(const std::system_error& error);

// The executable's file name of a live process, or the empty text.
std::string image_name(Pid pid);

// The victims as "<image> (pid <id>)", "?" standing for an image that could
// not be read, joined by ", ".
std::string victims_text(const std::vector<Victim>& victims);

// A finished run's streams for a caller that reads them itself (the 1C
// runners): the raw bytes of each, at most the last `tail_bytes`.
struct CapturedRun {
  enum class Outcome { finished, timed_out, not_found };
  Outcome outcome = Outcome::finished;
  int returncode = 0;
  std::string out{};
  std::string err{};
  std::vector<Victim> killed{};  // timed out: what the kill ended
};

struct CaptureOptions {
  std::chrono::duration<double> timeout = std::chrono::seconds(900);
  // Windows only: the raw command line, as in TreeOptions.
  std::optional<std::string> command_line{};
  std::size_t tail_bytes = 1024 * 1024;
  // A file the program writes its messages to (a designer's /Out log): its
  // last line, else the last line of standard output or error, is the
  // running call's status while it waits.
  std::optional<std::filesystem::path> message_file{};
};

// Runs the program as a process tree to its end or its time limit; at the
// limit the whole tree is killed, so nothing the program started lives on
// holding what it held (an infobase session, a lock). Standard input is the
// null device; standard output and error go each into a temporary file, never
// a pipe, which a process left running would hold open. A missing program is
// `not_found`; any other failure to start throws std::system_error.
CapturedRun run_captured(const Argv& args, const CaptureOptions& options);

}  // namespace tavrin::proc
