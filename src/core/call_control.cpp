/*
 * Lets a worker thread and the threads that watch it exchange a stop request, a status line, and
 * questions with answers. A question moves from the open set to the answers when answered, and the
 * waiting ask() then collects it. The thread-local pointer lets code find its control without a
 * parameter.
 */
#include "core/call_control.h"

namespace tavrin {
namespace {

thread_local CallControl* current_control = nullptr;

}  // namespace

void CallControl::request_stop() {
  stop_.store(true, std::memory_order_release);
  // Taking the mutex keeps the notification from falling between a waiter's check of the flag and
  // its sleep, which would leave ask() waiting.
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

void CallControl::set_status(std::string line) {
  std::lock_guard lock(mutex_);
  if (!mask_) return;
  status_ = mask_(std::move(line));
}

void CallControl::set_mask(std::function<std::string(std::string)> mask) {
  std::lock_guard lock(mutex_);
  mask_ = std::move(mask);
}

std::string CallControl::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<Value> CallControl::ask(const Value& requests) {
  std::unique_lock lock(mutex_);
  for (const auto& [key, request] : requests.items()) open_[key] = request;
  changed_.wait(lock, [&] {
    // A stop wins even when every answer has already arrived.
    if (stop_requested()) return true;
    for (const auto& [key, request] : requests.items())
      if (!answers_.contains(key)) return false;
    return true;
  });
  if (stop_requested()) return std::nullopt;
  Value got = Value::object();
  for (const auto& [key, request] : requests.items()) {
    got[key] = answers_[key];
    // Removed so that a later question under the same key waits for a fresh answer.
    answers_.erase(key);
  }
  return got;
}

Value CallControl::open_questions() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool CallControl::answer(const Value& responses) {
  std::lock_guard lock(mutex_);
  // Read before the loop, so answering the last open question still returns true.
  const bool any_open = !open_.empty();
  if (!responses.is_object()) return any_open;
  for (const auto& [key, response] : responses.items()) {
    if (!open_.contains(key)) continue;
    open_.erase(key);
    answers_[key] = response;
  }
  changed_.notify_all();
  return any_open;
}

CallControl* current_call() { return current_control; }

bool stop_requested_here() { return current_control && current_control->stop_requested(); }

// Remembers the outer binding, so nested scopes on one thread restore it in reverse order.
CallScope::CallScope(std::shared_ptr<CallControl> control)
    : control_(std::move(control)), previous_(current_control) {
  current_control = control_.get();
}

CallScope::~CallScope() { current_control = previous_; }

}  // namespace tavrin
