// Long calls carried as tasks (the Tasks extension of the stateless
// revision): a call answers at once with a task id, and the client asks for
// the task's state until it ends, then finds the call's answer inlined. The
// store keeps every task of this process by id, each bound to the one who
// made it; a finished task is also written to a file of its own, readable by
// this account alone, so that a restarted server still answers for it until
// its time to live runs out. Everything here runs on the event-loop thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/call_control.h"
#include "mcp/json_rpc.h"

namespace tavrin::mcp {

inline constexpr std::string_view kTasksExtension = "io.modelcontextprotocol/tasks";

enum class TaskStatus { working, input_required, completed, failed, cancelled };
std::string_view status_name(TaskStatus status);

struct TaskOptions {
  // How long a task is kept after its last change (and so how long a client
  // may come back for its answer).
  std::chrono::milliseconds ttl{86'400'000};
  // How often a client is told to ask.
  std::chrono::milliseconds poll_interval{1'000};
  // Tasks one owner may hold: a new one beyond it pushes out the owner's
  // oldest finished task, and is refused when all of them still run.
  std::size_t per_owner = 1'000;
  // Where finished tasks are kept across restarts; empty: in memory only.
  std::filesystem::path directory{};
  // Which server process runs the tasks made here, and whether the one a
  // task names still runs: several servers may share one stack root (a
  // service on HTTP and a client's own server on stdio), and a task another
  // live server runs is neither failed nor taken over, only read. Without
  // them every task found running is taken for one whose server is gone.
  std::string server_instance{};
  std::function<bool(const std::string&)> instance_alive{};
};

struct Task {
  std::string id;
  std::string owner;
  std::string tool;
  TaskStatus status = TaskStatus::working;
  std::string message;  // the status message the layer itself sets
  std::chrono::system_clock::time_point created{};
  std::chrono::system_clock::time_point updated{};
  std::chrono::milliseconds ttl{0};
  Json result = nullptr;  // completed: the call's answer
  Json error = nullptr;   // failed: a JSON-RPC error object
  std::shared_ptr<CallControl> control;  // while it runs
  // Why the run may not be stopped; empty when it may.
  std::string unstoppable_because;
  std::string server;    // the server process that runs or ran it
  bool foreign = false;  // run by another live server: only read from its file

  bool finished() const {
    return status == TaskStatus::completed || status == TaskStatus::failed || status == TaskStatus::cancelled;
  }
};

class TaskStore {
 public:
  explicit TaskStore(TaskOptions options = {});

  // Takes up what an earlier run of the server left: tasks whose time is up
  // are removed, and tasks that were still running are failed, saying so.
  void load();

  // A new running task of `owner`; null when the owner holds as many tasks
  // as it may and none of them has finished.
  std::shared_ptr<Task> create(const std::string& owner, const std::string& tool,
                               std::shared_ptr<CallControl> control, std::string unstoppable_because);
  // The task, when it exists, has not expired, and belongs to `owner`.
  std::shared_ptr<Task> find(const std::string& id, const std::string& owner);

  void complete(Task& task, Json result);
  void fail(Task& task, Json error);
  void cancel(Task& task);
  // The task's answer to tasks/get (without resultType).
  Json detailed(const Task& task) const;
  // The answer to the call that created it.
  Json created(const Task& task) const;

  std::size_t size() const { return tasks_.size(); }
  const TaskOptions& options() const { return options_; }

 private:
  void finish(Task& task, TaskStatus status);
  void save(const Task& task) const;
  void forget(const std::string& id);
  void sweep();
  // The task as its file has it; null when there is none or it is unreadable.
  std::shared_ptr<Task> read(const std::filesystem::path& file) const;
  // Takes up a task read from its file: expired ones are removed, running
  // ones of a gone server failed, those of a live one left to it. Gives the
  // task unless it was removed.
  std::shared_ptr<Task> adopt(std::shared_ptr<Task> task);

  TaskOptions options_;
  std::map<std::string, std::shared_ptr<Task>> tasks_;
  std::map<std::string, std::deque<std::string>> by_owner_;  // ids in creation order
  std::chrono::steady_clock::time_point last_sweep_{};
};

// The owner of a request that arrived over HTTP: this host's own scope for a
// connection that arrived on loopback, otherwise the credential it showed
// (only its digest is ever kept).
std::string task_owner(bool on_loopback, std::string_view authorization);
inline constexpr std::string_view kLocalOwner = "local";

}  // namespace tavrin::mcp
