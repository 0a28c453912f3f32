// Run-and-wait on POSIX systems: the program's standard output and error
// arrive through two pipes read side by side with poll(), so a program that
// fills one while this side waits on the other cannot stall; each stream goes
// into an OutputTail, so a program that writes gigabytes costs a fixed amount
// of memory here.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "core/call_control.h"
#include "core/errors.h"
#include "core/fs_query.h"
#include "proc/output_tail.h"
#include "proc/process.h"
#include "proc/process_detail.h"
#include "proc/spawn_posix.h"

namespace tavrin::proc {
namespace {

using Clock = std::chrono::steady_clock;
using posix::Fd;

// What a helper program's standard output may take here.
constexpr std::size_t kCaptureBytes = 8 * 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
// Without a pidfd (an old kernel) the end of the program is checked this often.
constexpr auto kExitCheck = std::chrono::milliseconds(50);
constexpr auto kStopLook = std::chrono::milliseconds(200);

struct Pipe {
  Fd read;
  Fd write;
};

// A pipe closed on exec; the reading end does not block, the writing end
// (the child's stream) does.
Pipe open_pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw_os_error("pipe", last_os_error());
  Pipe pipe{Fd(ends[0]), Fd(ends[1])};
  fcntl(pipe.read.get(), F_SETFL, fcntl(pipe.read.get(), F_GETFL) | O_NONBLOCK);
  return pipe;
}

// Whether the child has ended, without reaping it.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

struct Collected {
  int start_error = 0;  // errno of a failed start, else 0
  bool timed_out = false;
  int status = 0;  // the wait status of a program that ran to its end
};

struct Stream {
  Fd fd;
  OutputTail* tail;
};

// Reads what one pipe has now; closes it at its end.
void read_some(Stream& stream, std::vector<char>& buffer) {
  const auto got = ::read(stream.fd.get(), buffer.data(), buffer.size());
  if (got > 0) {
    stream.tail->append(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    return;
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  stream.fd.reset();
}

Collected time_out(pid_t pid) {
  ::kill(pid, SIGKILL);
  posix::wait_child(pid, std::nullopt);
  return {0, true, 0};
}

// Starts the program with both streams in pipes and collects them into the
// tails until it ends or the time runs out (then it is killed, alone).
Collected collect(const Argv& args, const RunOptions& options, OutputTail& out, OutputTail& err,
                  bool stoppable = false) {
  const auto deadline = detail::deadline_after(options.timeout);
  Pipe out_pipe = open_pipe();
  Pipe err_pipe = open_pipe();
  // The program never reads this program's own input: on the stdio transport
  // that is the protocol.
  const Fd null_input = posix::open_null_input();
  int error = 0;
  const pid_t pid = posix::spawn({.args = args,
                                  .cwd = options.cwd,
                                  .env = options.env,
                                  .in = null_input.get(),
                                  .out = out_pipe.write.get(),
                                  .err = err_pipe.write.get()},
                                 error);
  out_pipe.write.reset();
  err_pipe.write.reset();
  if (pid < 0) return {error};

  Stream streams[] = {{std::move(out_pipe.read), &out}, {std::move(err_pipe.read), &err}};
  const Fd exit_signal = posix::open_exit_signal(pid);
  std::vector<char> buffer(kReadChunk);
  bool ended = false;
  while (streams[0].fd.valid() || streams[1].fd.valid()) {
    const auto remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) return time_out(pid);
    if (stoppable && stop_requested_here()) {
      time_out(pid);
      throw CallStopped("the call was cancelled; its program was ended");
    }

    pollfd watch[3];
    Stream* watched[2] = {nullptr, nullptr};
    nfds_t count = 0;
    for (auto& stream : streams) {
      if (!stream.fd.valid()) continue;
      watched[count] = &stream;
      watch[count++] = {stream.fd.get(), POLLIN, 0};
    }
    const nfds_t exit_slot = count;
    if (!ended && exit_signal.valid()) watch[count++] = {exit_signal.get(), POLLIN, 0};

    // Once the program has ended, only what is already in the pipes is taken:
    // a process it left behind holding them does not keep this run waiting.
    int wait_ms = posix::poll_milliseconds(remaining);
    if (!exit_signal.valid()) wait_ms = std::min(wait_ms, static_cast<int>(kExitCheck.count()));
    // A run inside a call looks now and then whether the call was cancelled.
    if (stoppable && current_call()) wait_ms = std::min(wait_ms, static_cast<int>(kStopLook.count()));
    if (ended) wait_ms = 0;
    const int ready = poll(watch, count, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0 && ended) break;

    for (nfds_t i = 0; i < exit_slot; ++i)
      if (watch[i].revents != 0) read_some(*watched[i], buffer);
    if (exit_slot < count && watch[exit_slot].revents != 0) ended = true;
    if (!exit_signal.valid() && !ended) ended = has_ended(pid);
  }

  const auto status = posix::wait_child(pid, deadline - Clock::now());
  if (!status) return time_out(pid);
  return {0, false, *status};
}

}  // namespace

nlohmann::ordered_json run(const Argv& args, const RunOptions& options) {
  if (!options.execute) return detail::dry_run_record(args, options);
  detail::log_run(args, options);

  OutputTail out;
  OutputTail err;
  // Helper programs this layer runs for itself (capture_stdout) are never
  // stopped: they run while a stopped call's tree is being ended.
  const auto collected = collect(args, options, out, err, true);
  // ENOENT is a missing program, unless it is the working directory that is missing.
  const bool missing_program =
      collected.start_error == ENOENT && (!options.cwd || is_directory_quietly(*options.cwd));
  if (missing_program)
    return detail::failed_record(args, errno_code(ENOENT).message());
  if (collected.start_error != 0) posix::throw_start_error(args, collected.start_error);
  if (collected.timed_out) return detail::failed_record(args, detail::timed_out_message(options.timeout));
  return detail::finished_record(args, posix::exit_code(collected.status), out, err);
}

namespace detail {

std::optional<std::string> capture_stdout(const Argv& args, std::chrono::duration<double> timeout) {
  OutputTail out(kCaptureBytes);
  OutputTail err(4096);
  try {
    const auto collected = collect(args, {.timeout = timeout}, out, err);
    if (collected.start_error != 0 || collected.timed_out) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return out.bytes();
}

}  // namespace detail
}  // namespace tavrin::proc
