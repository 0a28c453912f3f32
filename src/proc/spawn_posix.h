// Starting and reaping child processes on POSIX systems, shared by the runner,
// the detached start and process trees. posix_spawn, never a shell: the
// arguments reach the program as they are.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "proc/process.h"

namespace tavrin::proc::posix {

// A file descriptor owned by one scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// What the child gets: its streams, its directory and environment, and
// whether it leads a new session. An input or output left at -1 is the null
// device, never this program's own (on the stdio transport those carry the
// protocol); an error stream left at -1 is this program's own standard error.
struct SpawnRequest {
  const Argv& args;
  const std::optional<std::filesystem::path>& cwd;
  const std::optional<Environment>& env;
  int in = -1;
  int out = -1;
  int err = -1;
  bool new_session = false;
  // The child becomes a child subreaper before it runs the program: whatever
  // its descendants leave orphaned (a double fork, a setsid) is re-parented
  // to it rather than to init, so while it lives every process it started is
  // found by walking down from it. Started with fork and exec rather than
  // posix_spawn, which cannot set it.
  bool subreaper = false;
};

// Starts the program (a bare name is looked up on PATH) and gives its pid, or
// -1 with the failure in `error` (errno value; ENOENT for a missing program
// or directory). The child gets SIGPIPE and SIGXFSZ back at their defaults and
// no blocked signals, whatever this program did with them. Throws
// std::system_error when the start cannot even be set up (a stream that is no
// descriptor, no memory).
pid_t spawn(const SpawnRequest& request, int& error);

// The failure to start `args` as the file error callers get.
[[noreturn]] void throw_start_error(const Argv& args, int error);

// Waits for the child up to `timeout` (absent: for ever) and reaps it: its
// wait status, or nothing when the time ran out first (it is left running).
std::optional<int> wait_child(pid_t pid, std::optional<std::chrono::duration<double>> timeout);

// A remaining time as poll() takes it: milliseconds, rounded up so a short
// remainder does not spin.
int poll_milliseconds(std::chrono::steady_clock::duration remaining);

// A descriptor that turns readable when the child ends (a pidfd); invalid
// where the kernel has none (before Linux 5.3).
Fd open_exit_signal(pid_t pid);

// The exit code of a wait status; minus the signal's number when a signal ended it.
int exit_code(int status);

// Reaps the child whenever it ends, so a child nobody waits for any more does
// not linger as a zombie (which would still look alive to `pid_alive`).
void reap_in_background(pid_t pid);

// /dev/null opened for reading, and a file opened for appending (its
// directory created), both closed on exec.
Fd open_null_input();
Fd open_append(const std::filesystem::path& file);

}  // namespace tavrin::proc::posix
