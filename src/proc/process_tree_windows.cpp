// Process trees on Windows: the started process goes into a job object
// before it runs a single instruction (it starts suspended), so every process
// it starts belongs to the job too. The job has no limits, in particular no
// kill-on-close: only an explicit kill ends the tree.
#include <windows.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/logging.h"
#include "proc/handle_windows.h"
#include "proc/launch_windows.h"
#include "proc/child_environment.h"
#include "proc/process_detail.h"
#include "proc/process_tree.h"
#include "proc/wide_windows.h"

namespace tavrin::proc {
namespace {

// Room for the ids a job query reports; a larger job is reported in part.
constexpr std::size_t kMaxMembers = 1024;

struct JobProcessIds {
  DWORD assigned;
  DWORD listed;
  ULONG_PTR ids[kMaxMembers];
};

constexpr DWORD kReapWaitMs = 10'000;
constexpr std::chrono::seconds kTaskkillTimeout(30);

win::Handle job_for(HANDLE process) {
  win::Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) {
    log::get(log::kProc)->debug("job object unavailable: {}", last_os_error().message());
    return {};
  }
  if (!AssignProcessToJobObject(job.get(), process)) {
    log::get(log::kProc)->debug("job object unavailable: {}", last_os_error().message());
    return {};
  }
  return job;
}

// An inheritable handle appending to the file, its directory created first.
win::Handle append_to(const std::filesystem::path& file) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  win::Handle handle = win::open_append(file);
  if (!handle) throw_file_error("cannot open", file, last_os_error());
  return handle;
}

DWORD wait_milliseconds(std::optional<std::chrono::duration<double>> timeout) {
  if (!timeout) return INFINITE;
  const auto ms =
      std::chrono::ceil<std::chrono::milliseconds>(std::max(*timeout, std::chrono::duration<double>::zero())).count();
  return static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
}

}  // namespace

struct ProcessTree::Impl {
  win::Handle process;
  win::Handle job;
  Pid pid = 0;

  bool running() const { return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT; }
};

ProcessTree::ProcessTree(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProcessTree::ProcessTree(ProcessTree&&) noexcept = default;
ProcessTree& ProcessTree::operator=(ProcessTree&&) noexcept = default;
ProcessTree::~ProcessTree() = default;

ProcessTree ProcessTree::start(const Argv& args, const TreeOptions& options) {
  win::Handle input = win::open_null_input();
  // Without a file, output is left to launch, which gives the null device:
  // never this program's own standard output.
  win::Handle output;
  if (options.output_file) output = append_to(*options.output_file);
  win::Handle error;
  if (options.error_file)
    error = append_to(*options.error_file);
  else if (!options.output_file && !options.quiet)
    error = win::inheritable_copy(GetStdHandle(STD_ERROR_HANDLE));

  auto request = win::request_for(args, options.shell);
  if (options.command_line) {
    request.application.clear();
    request.command_line = win::widen(*options.command_line);
  }
  request.cwd = options.cwd;
  // A caller that names no environment gets this program's own without the
  // variables that unlock it (proc/child_environment.h).
  request.env = options.env ? options.env : std::optional<Environment>(environment_for_children());
  request.input = input.get();
  request.output = output.get();
  request.error = options.output_file && !options.error_file ? output.get() : error.get();
  // Suspended until it is in the job, so nothing it starts escapes the job.
  request.creation_flags = CREATE_SUSPENDED;
  if (options.no_window) request.creation_flags |= CREATE_NO_WINDOW;
  auto launched = win::launch(request);
  if (!launched.process)
    throw_os_error(fmt::format("cannot start {}", args.empty() ? "" : args.front()),
                   windows_error_code(launched.error));

  auto impl = std::make_unique<Impl>();
  impl->job = job_for(launched.process.get());
  ResumeThread(launched.thread.get());
  impl->process = std::move(launched.process);
  impl->pid = launched.pid;
  return ProcessTree(std::move(impl));
}

Pid ProcessTree::pid() const { return impl_->pid; }

int ProcessTree::wait(std::optional<std::chrono::duration<double>> timeout) {
  const DWORD woke = WaitForSingleObject(impl_->process.get(), wait_milliseconds(timeout));
  if (woke == WAIT_TIMEOUT)
    throw TimeoutError(fmt::format("process {} still running after {}s", impl_->pid, timeout->count()));
  DWORD code = 0;
  GetExitCodeProcess(impl_->process.get(), &code);
  return static_cast<int>(code);
}

std::vector<Pid> ProcessTree::members() const {
  if (impl_->job) {
    JobProcessIds list{};
    const BOOL queried = QueryInformationJobObject(impl_->job.get(), JobObjectBasicProcessIdList,
                                                   &list, sizeof list, nullptr);
    // More members than the record has room for still fills the record.
    if (queried || GetLastError() == ERROR_MORE_DATA) {
      const auto count = std::min<std::size_t>(list.listed, kMaxMembers);
      if (count > 0) return {list.ids, list.ids + count};
    }
  }
  if (impl_->running()) return {impl_->pid};
  return {};
}

std::vector<Victim> ProcessTree::kill() {
  std::vector<Victim> victims;
  for (const Pid member : members()) victims.push_back({member, image_name(member)});

  const bool ended = impl_->job && TerminateJobObject(impl_->job.get(), 1);
  if (!ended) {
    // Without the job the tree is walked down from the started process, which
    // finds only what is still linked to it.
    run({"taskkill", "/PID", std::to_string(impl_->pid), "/T", "/F"}, {.timeout = kTaskkillTimeout});
    TerminateProcess(impl_->process.get(), 1);
  }
  WaitForSingleObject(impl_->process.get(), kReapWaitMs);
  close();
  return victims;
}

void ProcessTree::close() { impl_->job.reset(); }

namespace detail {

bool is_missing_program(const std::error_code& error) {
  return error == windows_error_code(ERROR_FILE_NOT_FOUND) || error == windows_error_code(ERROR_PATH_NOT_FOUND);
}

}  // namespace detail

std::string image_name(Pid pid) {
  if (pid <= 0) return {};
  const win::Handle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) return {};
  wchar_t path[1024];
  DWORD length = 1024;
  if (!QueryFullProcessImageNameW(process.get(), 0, path, &length)) return {};
  const std::wstring_view full(path, length);
  const auto slash = full.find_last_of(L"\\/");
  return win::narrow(slash == std::wstring_view::npos ? full : full.substr(slash + 1));
}

}  // namespace tavrin::proc
