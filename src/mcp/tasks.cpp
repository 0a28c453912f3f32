#include "mcp/tasks.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/crypto.h"
#include "core/logging.h"
#include "core/text.h"

namespace tavrin::mcp {
namespace {

auto tasks_log() { return log::get(log::kMcp); }

// How often expired tasks are looked for when new ones are made.
constexpr std::chrono::seconds kTaskSweep{60};

std::string task_time_text(std::chrono::system_clock::time_point at) {
  const auto whole = std::chrono::floor<std::chrono::seconds>(at);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at - whole).count();
  // Formatted from the UTC calendar time: fmt formats a time point itself
  // in the local zone.
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", fmt::gmtime(std::chrono::system_clock::to_time_t(whole)), millis);
}

long long task_epoch_ms(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

std::chrono::system_clock::time_point task_time_of(long long ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

std::optional<TaskStatus> status_named(std::string_view name) {
  for (auto status : {TaskStatus::working, TaskStatus::input_required, TaskStatus::completed, TaskStatus::failed,
                      TaskStatus::cancelled})
    if (status_name(status) == name) return status;
  return std::nullopt;
}

// A task id is 32 lower-case hex digits; a file of another name in the
// directory is none of ours.
bool task_id_form(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::string_view status_name(TaskStatus status) {
  switch (status) {
    case TaskStatus::working: return "working";
    case TaskStatus::input_required: return "input_required";
    case TaskStatus::completed: return "completed";
    case TaskStatus::failed: return "failed";
    case TaskStatus::cancelled: return "cancelled";
  }
  return "working";
}

std::string task_owner(bool on_loopback, std::string_view authorization) {
  if (on_loopback) return std::string(kLocalOwner);
  return "token:" + to_hex(sha256(authorization));
}

TaskStore::TaskStore(TaskOptions options) : options_(std::move(options)) {}

std::shared_ptr<Task> TaskStore::read(const std::filesystem::path& path) const {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto saved = Json::parse(text.str(), nullptr, false);
  const auto status = saved.is_object() ? status_named(saved.value("status", "")) : std::nullopt;
  if (!status || saved.value("taskId", "") != path.stem().string()) {
    tasks_log()->warn("task file {} is unreadable; removed", path.filename().string());
    std::filesystem::remove(path, ec);
    return nullptr;
  }
  auto task = std::make_shared<Task>();
  task->id = saved["taskId"].get<std::string>();
  task->owner = saved.value("owner", "");
  task->tool = saved.value("tool", "");
  task->status = *status;
  task->message = saved.value("statusMessage", "");
  task->created = task_time_of(saved.value("createdMs", 0LL));
  task->updated = task_time_of(saved.value("updatedMs", 0LL));
  task->ttl = std::chrono::milliseconds(saved.value("ttlMs", 0LL));
  task->result = saved.value("result", Json(nullptr));
  task->error = saved.value("error", Json(nullptr));
  task->server = saved.value("server", "");
  return task;
}

std::shared_ptr<Task> TaskStore::adopt(std::shared_ptr<Task> task) {
  const auto now = std::chrono::system_clock::now();
  std::error_code ec;
  if (task->updated + task->ttl < now) {
    std::filesystem::remove(options_.directory / (task->id + ".json"), ec);
    return nullptr;
  }
  if (!task->finished()) {
    if (options_.instance_alive && !task->server.empty() && task->server != options_.server_instance &&
        options_.instance_alive(task->server)) {
      task->foreign = true;  // read again at every look, never kept here
      return task;
    }
    // Its run ended with the server that ran it: nothing will finish it.
    task->status = TaskStatus::failed;
    task->message = fmt::format("{} was still running when the server stopped; its run was ended", task->tool);
    task->error = {{"code", rpc::kInternalError}, {"message", task->message}};
    task->updated = now;
    save(*task);
  }
  by_owner_[task->owner].push_back(task->id);
  tasks_.emplace(task->id, task);
  return task;
}

void TaskStore::load() {
  if (options_.directory.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(options_.directory, ec);
  for (const auto& entry : std::filesystem::directory_iterator(options_.directory, ec)) {
    const auto path = entry.path();
    if (path.extension() != ".json" || !task_id_form(path.stem().string())) continue;
    if (auto task = read(path)) adopt(std::move(task));
  }
  // Oldest first within each owner, as they were made.
  for (auto& [owner, ids] : by_owner_)
    std::sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) {
      return tasks_[a]->created < tasks_[b]->created;
    });
}

std::shared_ptr<Task> TaskStore::create(const std::string& owner, const std::string& tool,
                                        std::shared_ptr<CallControl> control, std::string unstoppable_because) {
  sweep();
  auto& held = by_owner_[owner];
  if (held.size() >= options_.per_owner) {
    const auto oldest_finished = std::find_if(held.begin(), held.end(), [&](const std::string& id) {
      const auto found = tasks_.find(id);
      return found == tasks_.end() || found->second->finished();
    });
    if (oldest_finished == held.end()) return nullptr;
    const auto id = *oldest_finished;
    forget(id);
  }
  auto task = std::make_shared<Task>();
  task->id = to_hex(random_bytes(16));
  task->owner = owner;
  task->tool = tool;
  task->created = task->updated = std::chrono::system_clock::now();
  task->ttl = options_.ttl;
  task->control = std::move(control);
  task->unstoppable_because = std::move(unstoppable_because);
  task->server = options_.server_instance;
  save(*task);
  by_owner_[owner].push_back(task->id);
  tasks_.emplace(task->id, task);
  return task;
}

std::shared_ptr<Task> TaskStore::find(const std::string& id, const std::string& owner) {
  const auto found = tasks_.find(id);
  if (found == tasks_.end()) {
    // Made by another server on the same stack root, or finished by one
    // since: its file tells.
    if (options_.directory.empty() || !task_id_form(id)) return nullptr;
    auto task = read(options_.directory / (id + ".json"));
    if (!task || task->owner != owner) return nullptr;
    return adopt(std::move(task));
  }
  auto task = found->second;
  if (task->finished() && task->updated + task->ttl < std::chrono::system_clock::now()) {
    forget(id);
    return nullptr;
  }
  // Another owner's task is answered exactly as one that does not exist, so
  // ids cannot be probed for.
  if (task->owner != owner) return nullptr;
  return task;
}

void TaskStore::finish(Task& task, TaskStatus status) {
  task.status = status;
  task.updated = std::chrono::system_clock::now();
  task.control.reset();
  save(task);
}

void TaskStore::complete(Task& task, Json result) {
  task.result = std::move(result);
  finish(task, TaskStatus::completed);
}

void TaskStore::fail(Task& task, Json error) {
  task.error = std::move(error);
  finish(task, TaskStatus::failed);
}

void TaskStore::cancel(Task& task) { finish(task, TaskStatus::cancelled); }

Json TaskStore::detailed(const Task& task) const {
  Json body = created(task);
  body.erase("resultType");
  if (task.status == TaskStatus::completed) body["result"] = task.result;
  if (task.status == TaskStatus::failed) body["error"] = task.error;
  return body;
}

Json TaskStore::created(const Task& task) const {
  auto status = task.status;
  std::string message = task.message;
  Json questions = nullptr;
  if (task.control && !task.finished()) {
    questions = task.control->open_questions();
    if (!questions.empty()) status = TaskStatus::input_required;
    if (message.empty()) message = task.control->status();
  }
  Json body = {{"taskId", task.id}, {"status", std::string(status_name(status))}};
  if (!message.empty()) body["statusMessage"] = message;
  body["createdAt"] = task_time_text(task.created);
  body["lastUpdatedAt"] = task_time_text(task.updated);
  body["ttlMs"] = task.ttl.count();
  body["pollIntervalMs"] = options_.poll_interval.count();
  if (status == TaskStatus::input_required) body["inputRequests"] = questions;
  body["resultType"] = "task";
  return body;
}

void TaskStore::save(const Task& task) const {
  if (options_.directory.empty()) return;
  Json saved = {{"taskId", task.id},
                {"owner", task.owner},
                {"tool", task.tool},
                {"status", std::string(status_name(task.status))},
                {"statusMessage", task.message},
                {"createdMs", task_epoch_ms(task.created)},
                {"updatedMs", task_epoch_ms(task.updated)},
                {"ttlMs", task.ttl.count()},
                {"result", task.result},
                {"error", task.error},
                {"server", task.server}};
  try {
    std::error_code ec;
    std::filesystem::create_directories(options_.directory, ec);
    // Not flushed to the disk: a power cut may lose the latest tasks, but a
    // reader never sees half of one, and a call is not held up by the disk.
    write_file_atomically(options_.directory / (task.id + ".json"), saved.dump(),
                          {.access = FileAccess::owner_only, .durable = false});
  } catch (const std::exception& failure) {
    tasks_log()->warn("task {} could not be kept on disk: {}", task.id, failure.what());
  }
}

void TaskStore::forget(const std::string& id) {
  const auto found = tasks_.find(id);
  if (found == tasks_.end()) return;
  auto& held = by_owner_[found->second->owner];
  held.erase(std::remove(held.begin(), held.end(), id), held.end());
  if (held.empty()) by_owner_.erase(found->second->owner);
  tasks_.erase(found);
  if (!options_.directory.empty()) {
    std::error_code ec;
    std::filesystem::remove(options_.directory / (id + ".json"), ec);
  }
}

void TaskStore::sweep() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_sweep_ < kTaskSweep) return;
  last_sweep_ = now;
  const auto wall = std::chrono::system_clock::now();
  std::vector<std::string> expired;
  for (const auto& [id, task] : tasks_)
    if (task->finished() && task->updated + task->ttl < wall) expired.push_back(id);
  for (const auto& id : expired) forget(id);
}

}  // namespace tavrin::mcp
