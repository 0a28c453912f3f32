// Process trees on POSIX systems: the started process leads a new session,
// so it and everything it starts share one process group, which a kill ends
// whole even after the leader is gone. Nothing holds the group open, so
// `close` has nothing to release.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "core/errors.h"
#include "proc/process_detail.h"
#include "proc/process_tree.h"
#include "proc/spawn_posix.h"

namespace tavrin::proc {
namespace {

constexpr std::chrono::seconds kPgrepLimit(5);
constexpr std::chrono::seconds kReapLimit(10);

std::vector<Pid> pids_in(std::string_view text) {
  std::vector<Pid> pids;
  while (!text.empty()) {
    const auto end = std::min(text.find('\n'), text.size());
    const auto line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    Pid pid = 0;
    if (std::sscanf(std::string(line).c_str(), "%lld", &pid) == 1 && pid > 0) pids.push_back(pid);
  }
  return pids;
}

}  // namespace

struct ProcessTree::Impl {
  pid_t pid = -1;
  bool leads_group = false;
  std::optional<int> status{};  // set once the started process was reaped

  ~Impl() {
    // Nobody will wait for it any more; it must not linger as a zombie.
    if (pid > 0 && !status) posix::reap_in_background(pid);
  }
};

ProcessTree::ProcessTree(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProcessTree::ProcessTree(ProcessTree&&) noexcept = default;
ProcessTree& ProcessTree::operator=(ProcessTree&&) noexcept = default;
ProcessTree::~ProcessTree() = default;

ProcessTree ProcessTree::start(const Argv& args, const TreeOptions& options) {
  const Argv command = options.shell ? Argv{"/bin/sh", "-c", args.at(0)} : args;
  posix::Fd output;
  if (options.output_file) output = posix::open_append(*options.output_file);
  posix::Fd error_output;
  if (options.error_file) error_output = posix::open_append(*options.error_file);
  // A tree never reads this program's own input: on the stdio transport that is the protocol.
  const posix::Fd null_input = posix::open_null_input();
  int error = 0;
  // Without a file, output goes to the null device (spawn's default for an
  // unset stream), never to this program's own standard output.
  const pid_t pid = posix::spawn({.args = command,
                                  .cwd = options.cwd,
                                  .env = options.env,
                                  .in = null_input.get(),
                                  .out = output.get(),
                                  .err = options.error_file ? error_output.get() : output.get(),
                                  .new_session = options.new_session},
                                 error);
  if (pid < 0) throw_os_error(fmt::format("cannot start {}", command.empty() ? "" : command.front()), error);
  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  impl->leads_group = options.new_session;
  return ProcessTree(std::move(impl));
}

Pid ProcessTree::pid() const { return impl_->pid; }

int ProcessTree::wait(std::optional<std::chrono::duration<double>> timeout) {
  if (!impl_->status) impl_->status = posix::wait_child(impl_->pid, timeout);
  if (!impl_->status)
    throw TimeoutError(fmt::format("process {} still running after {}s", impl_->pid,
                                   timeout.value_or(std::chrono::seconds(0)).count()));
  return posix::exit_code(*impl_->status);
}

std::vector<Pid> ProcessTree::members() const {
  const auto output = detail::capture_stdout({"pgrep", "-g", std::to_string(impl_->pid)}, kPgrepLimit);
  auto pids = output ? pids_in(*output) : std::vector<Pid>{};
  if (pids.empty()) return {impl_->pid};
  return pids;
}

std::vector<Victim> ProcessTree::kill() {
  std::vector<Victim> victims;
  for (const Pid member : members()) victims.push_back({member, image_name(member)});

  // The group outlives its leader, and its id is not given to another process
  // while any member is left, so killing it is safe even after the leader was
  // reaped; the leader's own id is, so it is killed alone only while unreaped.
  const bool group_killed = impl_->leads_group && ::kill(-impl_->pid, SIGKILL) == 0;
  if (!group_killed && !impl_->status) ::kill(impl_->pid, SIGKILL);
  if (!impl_->status) impl_->status = posix::wait_child(impl_->pid, kReapLimit);
  close();
  return victims;
}

void ProcessTree::close() {}

namespace detail {

bool is_missing_program(const std::error_code& error) {
  return error == errno_code(ENOENT);
}

}  // namespace detail

std::string image_name(Pid pid) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), error);
  if (error) return {};
  return target.filename().string();
}

}  // namespace tavrin::proc
