// What a running call may learn from, and tell to, whoever is waiting for it,
// without any tool function taking a parameter for it: whether it was asked
// to stop, the last line of what it is doing, and (for a call run as a task)
// questions put to the client and their answers. The MCP layer makes one per
// call and binds it to the worker thread for as long as the tool function
// runs; code below (the process runner above all) reaches it through
// `current_call()`. Code run outside a call (the operator command line, a
// unit test) finds none and behaves as it always did.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/yaml_result.h"

namespace tavrin {

// A run ended because its call was cancelled: the processes it started are
// killed by then, and whatever waited for them gives up.
class CallStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CallControl {
 public:
  // Asks the call to stop: whatever it runs is ended with its process tree
  // at the next look. Asked from the loop thread, seen on the worker.
  void request_stop();
  bool stop_requested() const { return stop_.load(std::memory_order_acquire); }

  // The last line of what the call is doing (the last line a platform
  // program wrote), passed through the call's mask. Without a mask nothing
  // is kept: a line nobody masked is never shown.
  void set_status(std::string line);
  std::string status() const;
  // Set by the runner that knows the call's secrets, before the tool runs.
  void set_mask(std::function<std::string(std::string)> mask);

  // Puts questions to the client (each by a key of its own, the value the
  // request the client answers: an elicitation) and waits until every one of
  // them is answered; nothing when the call was asked to stop first.
  std::optional<Value> ask(const Value& requests);
  // The questions still open, by key (an empty object when none).
  Value open_questions() const;
  // Answers some of the open questions; answers to keys not asked are
  // ignored. Returns whether anything was open.
  bool answer(const Value& responses);

  // Answers the client sent with the request that started the call, for a
  // tool that gathers them before it runs (null when none).
  void set_given_answers(Value answers) { given_ = std::move(answers); }
  const Value& given_answers() const { return given_; }

 private:
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string status_;             // under mutex_
  std::function<std::string(std::string)> mask_;  // under mutex_
  Value open_ = Value::object();   // under mutex_
  Value answers_ = Value::object();  // under mutex_
  Value given_ = nullptr;
};

// The control of the call the current thread runs, or null.
CallControl* current_call();
// Whether the current thread's call was asked to stop (false outside a call).
bool stop_requested_here();

// Binds a control to the current thread for its lifetime.
class CallScope {
 public:
  explicit CallScope(std::shared_ptr<CallControl> control);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  std::shared_ptr<CallControl> control_;
  CallControl* previous_;
};

}  // namespace tavrin
