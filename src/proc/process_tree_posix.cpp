// Process trees on POSIX systems: the started process leads a new session,
// so it and everything it starts share one process group, and it is a child
// subreaper, so a descendant that leaves the group or the session (setsid, a
// double fork) is still re-parented below it rather than to init. A kill
// walks down from it through the process table, stopping what it finds until
// nothing new turns up (a stopped process can neither start another nor reap
// one, so no id it found can be given to a stranger meanwhile), then kills
// them all and the group. Nothing holds the tree open, so `close` has nothing
// to release.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "core/errors.h"
#include "proc/child_environment.h"
#include "proc/process_detail.h"
#include "proc/process_tree.h"
#include "proc/spawn_posix.h"

namespace tavrin::proc {
namespace {

constexpr std::chrono::seconds kPgrepLimit(5);
constexpr std::chrono::seconds kReapLimit(10);
// Walks of a tree that keeps starting processes while it is being stopped.
constexpr int kFreezeRounds = 64;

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

// The parent's id as the process table has it now; nothing when the process
// is gone.
std::optional<Pid> parent_now(Pid pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  char state = 0;
  long long parent = 0;
  if (std::sscanf(text.c_str() + close + 1, " %c %lld", &state, &parent) != 2) return std::nullopt;
  return parent;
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
  const std::optional<Environment> env =
      options.env ? options.env : std::optional<Environment>(environment_for_children());
  int error = 0;
  // Without a file, output goes to the null device (spawn's default for an
  // unset stream), never to this program's own standard output.
  const pid_t pid = posix::spawn({.args = command,
                                  .cwd = options.cwd,
                                  .env = env,
                                  .in = null_input.get(),
                                  .out = output.get(),
                                  .err = options.error_file ? error_output.get() : output.get(),
                                  .new_session = options.new_session,
                                  .subreaper = true},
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
  // Walked down only while the started process is unreaped: once reaped its
  // id may belong to a stranger, whose children are none of ours.
  std::vector<Pid> pids;
  if (!impl_->status) {
    pids.push_back(impl_->pid);
    for (const Pid below : descendants(impl_->pid)) pids.push_back(below);
  }
  const auto output = detail::capture_stdout({"pgrep", "-g", std::to_string(impl_->pid)}, kPgrepLimit);
  for (const Pid in_group : output ? pids_in(*output) : std::vector<Pid>{})
    if (std::find(pids.begin(), pids.end(), in_group) == pids.end()) pids.push_back(in_group);
  if (pids.empty()) return {impl_->pid};
  return pids;
}

std::vector<Victim> ProcessTree::kill() {
  std::vector<Victim> victims;
  for (const Pid member : members()) victims.push_back({member, image_name(member)});

  // Stop first, walking down again until the walk finds nothing new: a
  // process stopped cannot start another, and the ids found stay theirs (a
  // stopped parent does not reap, an unreaped leader is ours).
  std::set<Pid> stopped;
  for (int round = 0; round < kFreezeRounds && !impl_->status; ++round) {
    std::vector<Pid> found{impl_->pid};
    for (const Pid below : descendants(impl_->pid)) found.push_back(below);
    bool fresh = false;
    for (const Pid pid : found) {
      if (stopped.contains(pid)) continue;
      // Its parent must be stopped already, so that no one can have reaped
      // it and let its id go to a stranger since the walk; a process whose
      // parent is not stopped yet is taken in the next round.
      const auto parent = parent_now(pid);
      if (pid != impl_->pid && (!parent || !stopped.contains(*parent))) continue;
      stopped.insert(pid);
      fresh = true;
      ::kill(static_cast<pid_t>(pid), SIGSTOP);
    }
    if (!fresh) break;
  }
  for (const Pid pid : stopped) ::kill(static_cast<pid_t>(pid), SIGKILL);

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
