#include "proc/spawn_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <system_error>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "proc/process_detail.h"
#include "proc/search_path.h"

extern char** environ;

namespace tavrin::proc::posix {
namespace {

using Clock = std::chrono::steady_clock;

// A set-up call of posix_spawn failed: its error number (set-up calls give it
// rather than setting errno) as the system error callers get.
void check(int result, const char* call) {
  if (result != 0) throw_os_error(call, result);
}

// posix_spawn's two attribute records, released however the start ends.
// Releasing an initialised record cannot fail in a way a destructor could act
// on, so its result is not looked at.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init"); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { check(posix_spawnattr_init(&attributes), "posix_spawnattr_init"); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// Between fork and exec only async-signal-safe calls: the parent has other
// threads, whose locks the child inherits held. Every failure is written to
// the error pipe as its errno and ends the child.
[[noreturn]] void fail_in_forked_child(int error_pipe) {
  const int error = errno;
  [[maybe_unused]] const auto written = ::write(error_pipe, &error, sizeof error);
  _exit(127);
}

[[noreturn]] void exec_forked_child(const SpawnRequest& request, const char* program, char* const* argv,
                                    char* const* envp, int error_pipe) {
  const auto fail = [error_pipe] { fail_in_forked_child(error_pipe); };
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) fail();
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  if (sigaction(SIGPIPE, &defaults, nullptr) != 0 || sigaction(SIGXFSZ, &defaults, nullptr) != 0) fail();
  if (request.new_session && setsid() < 0) fail();
  if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) fail();
  const int streams[] = {request.in, request.out, request.err};
  for (int target = 0; target < 3; ++target) {
    if (streams[target] >= 0) {
      if (::dup2(streams[target], target) < 0) fail();
    } else if (target != STDERR_FILENO) {
      const int null_fd = ::open("/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (null_fd < 0) fail();
      if (null_fd != target && (::dup2(null_fd, target) < 0 || ::close(null_fd) != 0)) fail();
    }
  }
  if (request.cwd && ::chdir(request.cwd->c_str()) != 0) fail();
  // Nothing but the three streams (and the error pipe, closed on exec) passes on.
  const auto close_between = [](unsigned from, unsigned to) {
    if (from > to) return;
    if (::syscall(SYS_close_range, from, to, 0) == 0) return;
    struct rlimit limit {};
    const unsigned top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                             ? static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 1u << 20))
                             : 65536u;
    for (unsigned fd = from; fd <= std::min(to, top); ++fd) ::close(static_cast<int>(fd));
  };
  close_between(3, static_cast<unsigned>(error_pipe) - 1);
  close_between(static_cast<unsigned>(error_pipe) + 1, ~0u);
  ::execve(program, argv, envp);
  fail_in_forked_child(error_pipe);
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

pid_t spawn(const SpawnRequest& request, int& error) {
  if (request.args.empty()) {
    error = EINVAL;
    return -1;
  }
  std::vector<char*> argv;
  for (const auto& arg : request.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> assignments;
  std::vector<char*> envp;
  if (request.env) {
    for (const auto& [name, value] : *request.env) assignments.push_back(name + "=" + value);
    for (auto& assignment : assignments) envp.push_back(assignment.data());
    envp.push_back(nullptr);
  }

  SpawnActions actions;
  // Input and output a caller leaves unset come from and go to the null
  // device: this program's own streams are the protocol on the stdio
  // transport, and a child reading or writing them would corrupt it.
  // Standard error left unset is this program's own, which is its log.
  const int streams[] = {request.in, request.out, request.err};
  for (int target = 0; target < 3; ++target) {
    if (streams[target] >= 0) {
      check(posix_spawn_file_actions_adddup2(&actions.actions, streams[target], target),
            "posix_spawn_file_actions_adddup2");
    } else if (target != STDERR_FILENO) {
      check(posix_spawn_file_actions_addopen(&actions.actions, target, "/dev/null",
                                             target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0),
            "posix_spawn_file_actions_addopen");
    }
  }
  if (request.cwd)
    check(posix_spawn_file_actions_addchdir_np(&actions.actions, request.cwd->c_str()),
          "posix_spawn_file_actions_addchdir_np");
  // Nothing but the three streams passes to the child: a descriptor this
  // program opened without close-on-exec (a listening socket, say) would
  // otherwise live on in a detached server long after the program ended.
  check(posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3), "posix_spawn_file_actions_addclosefrom_np");

  // A program that ignores SIGPIPE (so a vanished reader is an error to
  // handle) must not pass that on: `a | head` in a child relies on it.
  SpawnAttributes attributes;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  check(posix_spawnattr_setsigdefault(&attributes.attributes, &defaults), "posix_spawnattr_setsigdefault");
  check(posix_spawnattr_setsigmask(&attributes.attributes, &no_mask), "posix_spawnattr_setsigmask");
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (request.new_session) flags |= POSIX_SPAWN_SETSID;
  check(posix_spawnattr_setflags(&attributes.attributes, flags), "posix_spawnattr_setflags");

  if (request.subreaper) {
    // posix_spawnp's lookup, done before the fork: the child may not allocate.
    std::string program = request.args.front();
    if (program.find('/') == std::string::npos) {
      std::string path_value = path_variable();
      if (request.env) {
        const auto found = request.env->find("PATH");
        path_value = found == request.env->end() ? std::string() : found->second;
      }
      const auto located = find_on_path(program, path_value);
      if (!located) {
        error = ENOENT;
        return -1;
      }
      program = located->string();
    }
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw_os_error("pipe2", last_os_error());
    Fd read_end(pipe_ends[0]);
    Fd write_end(pipe_ends[1]);
    char* const* envp_ready = request.env ? envp.data() : environ;
    const pid_t pid = ::fork();
    if (pid < 0) {
      error = errno;
      return -1;
    }
    if (pid == 0) exec_forked_child(request, program.c_str(), argv.data(), envp_ready, write_end.get());
    write_end.reset();
    int child_error = 0;
    ssize_t got = 0;
    do got = ::read(read_end.get(), &child_error, sizeof child_error);
    while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
      // It never ran the program: reap what is left of it.
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      error = child_error;
      return -1;
    }
    error = 0;
    return pid;
  }

  pid_t pid = -1;
  error = posix_spawnp(&pid, argv[0], &actions.actions, &attributes.attributes, argv.data(),
                       request.env ? envp.data() : environ);
  return error == 0 ? pid : -1;
}

void throw_start_error(const Argv& args, int error) {
  throw_file_error("cannot start", args.empty() ? "" : args.front(), error);
}

std::optional<int> wait_child(pid_t pid, std::optional<std::chrono::duration<double>> timeout) {
  const auto deadline = timeout ? detail::deadline_after(*timeout) : Clock::time_point::max();
  // A pidfd turns readable when the child ends, so the wait needs no polling
  // loop; without one (an old kernel) it checks every 10 ms.
  Fd exit_signal = timeout ? open_exit_signal(pid) : Fd();
  for (;;) {
    int status = 0;
    const pid_t reaped = waitpid(pid, &status, timeout ? WNOHANG : 0);
    if (reaped == pid) return status;
    if (reaped < 0 && errno == EINTR) continue;
    // Someone else reaped it: it ended, how is unknown.
    if (reaped < 0) return 0;
    const auto remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) return std::nullopt;
    if (!exit_signal.valid()) {
      std::this_thread::sleep_for(std::min<Clock::duration>(remaining, std::chrono::milliseconds(10)));
      continue;
    }
    pollfd watch{exit_signal.get(), POLLIN, 0};
    poll(&watch, 1, poll_milliseconds(remaining));
  }
}

Fd open_exit_signal(pid_t pid) {
  // Called through syscall(): glibc 2.36 declares pidfd_open without C linkage.
  return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

int poll_milliseconds(Clock::duration remaining) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return status;
}

void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] { wait_child(pid, std::nullopt); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until this program ends.
  }
}

Fd open_null_input() {
  Fd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) throw_file_error("cannot open", "/dev/null", last_os_error());
  return fd;
}

Fd open_append(const std::filesystem::path& file) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd.valid()) throw_file_error("cannot open", file, last_os_error());
  return fd;
}

}  // namespace tavrin::proc::posix
