#include "proc/capture_windows.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/errors.h"
#include "proc/handle_windows.h"
#include "proc/launch_windows.h"
#include "proc/output_tail.h"
#include "proc/process_detail.h"
#include "proc/wide_windows.h"

namespace tavrin::proc::win {
namespace {

using Clock = std::chrono::steady_clock;

// Once the program has exited, everything it wrote is already in the pipes;
// a pipe still open after this grace is held by a child it left running.
constexpr auto kDrainGrace = std::chrono::seconds(1);

// The read end of one output stream: an overlapped named pipe, so one thread
// can wait on both streams and the process at once. The write end is
// inheritable and goes to the child.
class OutputPipe {
 public:
  explicit OutputPipe(std::size_t tail_bytes) : tail_(tail_bytes), buffer_(64 * 1024) {
    static std::atomic<unsigned long> counter{0};
    const auto name = widen(fmt::format(R"(\\.\pipe\tavrin-run-{}-{})", GetCurrentProcessId(),
                                        counter.fetch_add(1)));
    read_.reset(CreateNamedPipeW(name.c_str(),
                                 PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                     FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0,
                                 static_cast<DWORD>(buffer_.size()), 0, nullptr));
    if (!read_) throw_os_error("cannot create an output pipe", last_os_error());
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    write_.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!write_) throw_os_error("cannot open an output pipe", last_os_error());
    event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event_) throw_os_error("cannot create an event", last_os_error());
    overlapped_.hEvent = event_.get();
  }
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;
  ~OutputPipe() { cancel(); }

  HANDLE child_end() const { return write_.get(); }
  // The child has its copy; ours must go, or the stream never ends.
  void release_child_end() { write_.reset(); }
  HANDLE event() const { return event_.get(); }
  bool pending() const { return pending_; }

  // Reads whatever is there until a read has to wait or the stream ends.
  void read_available() {
    while (open_) {
      if (ReadFile(read_.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr,
                   &overlapped_)) {
        collect();
        continue;
      }
      if (GetLastError() == ERROR_IO_PENDING) {
        pending_ = true;
        return;
      }
      open_ = false;  // broken pipe: every writer has gone
    }
  }

  // The pending read's event fired: take its bytes and read on.
  void on_signalled() {
    pending_ = false;
    if (!collect()) return;
    read_available();
  }

  void cancel() {
    if (pending_) {
      CancelIoEx(read_.get(), &overlapped_);
      DWORD ignored = 0;
      GetOverlappedResult(read_.get(), &overlapped_, &ignored, TRUE);
    }
    pending_ = false;
    open_ = false;
  }

  OutputTail take() { return std::move(tail_); }

 private:
  bool collect() {
    DWORD count = 0;
    if (!GetOverlappedResult(read_.get(), &overlapped_, &count, FALSE)) {
      open_ = false;
      return false;
    }
    tail_.append(std::string_view(buffer_.data(), count));
    return true;
  }

  OutputTail tail_;
  std::vector<char> buffer_;
  Handle read_;
  Handle write_;
  Handle event_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  bool open_ = true;
};

DWORD milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}

}  // namespace

Captured run_captured(const Argv& args, const std::optional<std::filesystem::path>& cwd,
                      const std::optional<Environment>& env, std::chrono::duration<double> timeout,
                      std::size_t tail_bytes) {
  Captured result;
  OutputPipe out(tail_bytes);
  OutputPipe err(tail_bytes);
  const Handle input = open_null_input();

  LaunchRequest request;
  request.command_line = command_line(args);
  request.cwd = cwd;
  request.env = env;
  request.input = input.get();
  request.output = out.child_end();
  request.error = err.child_end();
  // No console window pops up when the program itself runs without a console.
  request.creation_flags = CREATE_NO_WINDOW;
  Launched launched = launch(request);
  out.release_child_end();
  err.release_child_end();
  if (!launched.process) {
    result.start_error = launched.error;
    return result;
  }
  launched.thread.reset();
  const HANDLE process = launched.process.get();

  auto deadline = detail::deadline_after(timeout);
  bool exited = false;
  out.read_available();
  err.read_available();
  for (;;) {
    std::vector<HANDLE> waits;
    if (!exited) waits.push_back(process);
    if (out.pending()) waits.push_back(out.event());
    if (err.pending()) waits.push_back(err.event());
    if (waits.empty()) break;
    const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(),
                                              FALSE, milliseconds_until(deadline));
    if (woke == WAIT_TIMEOUT || woke == WAIT_FAILED) break;
    if (!exited && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
      exited = true;
      deadline = std::min(deadline, Clock::now() + kDrainGrace);
    }
    if (out.pending() && WaitForSingleObject(out.event(), 0) == WAIT_OBJECT_0) out.on_signalled();
    if (err.pending() && WaitForSingleObject(err.event(), 0) == WAIT_OBJECT_0) err.on_signalled();
  }

  if (!exited && WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
    result.outcome = Captured::Outcome::timed_out;
    return result;
  }
  out.cancel();
  err.cancel();
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  result.outcome = Captured::Outcome::finished;
  result.exit_code = static_cast<int>(code);
  result.out = out.take();
  result.err = err.take();
  return result;
}

}  // namespace tavrin::proc::win
