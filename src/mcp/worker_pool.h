// The threads tools run on. Handing a call to a sleeping thread costs waking
// it, which on a loaded or virtual machine takes longer than a quick tool
// itself; so a worker that has just finished stays awake a short while
// (yielding the processor to anything else that wants it) and takes the next
// call without being woken. Only one worker waits awake at a time, and a call
// wakes a sleeping worker only when none is awake to take it, so a steady
// stream of calls costs the event loop no wake-up at all. A call never waits
// behind a running one while a worker is free.
//
// It is an Asio execution context: boost::asio::post(pool.get_executor(), f)
// runs f on a worker.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

namespace tavrin::mcp {

class WorkerPool : public boost::asio::execution_context {
 public:
  // `awake` is how long a worker that ran out of calls stays awake before it sleeps.
  WorkerPool(std::size_t threads, std::chrono::microseconds awake);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Calls not started yet are dropped; the running ones finish.
  void stop();
  // Waits for the workers to end (after stop()).
  void join();

  class executor_type {
   public:
    explicit executor_type(WorkerPool& pool) noexcept : pool_(&pool) {}

    template <typename Function>
    void execute(Function&& function) const {
      pool_->push(std::make_unique<Job<std::decay_t<Function>>>(std::forward<Function>(function)));
    }
    WorkerPool& query(boost::asio::execution::context_t) const noexcept { return *pool_; }
    static constexpr boost::asio::execution::blocking_t::never_t query(boost::asio::execution::blocking_t) noexcept {
      return {};
    }
    executor_type require(boost::asio::execution::blocking_t::never_t) const noexcept { return *this; }
    friend bool operator==(const executor_type& a, const executor_type& b) noexcept { return a.pool_ == b.pool_; }
    friend bool operator!=(const executor_type& a, const executor_type& b) noexcept { return a.pool_ != b.pool_; }

   private:
    WorkerPool* pool_;
  };

  executor_type get_executor() noexcept { return executor_type(*this); }

 private:
  struct Task {
    virtual ~Task() = default;
    virtual void run() = 0;
  };
  template <typename Function>
  struct Job final : Task {
    explicit Job(Function&& f) : function(std::move(f)) {}
    explicit Job(const Function& f) : function(f) {}
    void run() override { function(); }
    Function function;
  };

  void push(std::unique_ptr<Task> task);
  void work();
  // Waits awake for a call; false when the time ran out (or the pool stopped).
  bool wait_awake();

  std::chrono::microseconds awake_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Task>> queue_;  // under mutex_
  std::size_t sleeping_ = 0;                 // under mutex_
  bool stopped_ = false;                     // under mutex_
  std::atomic<std::size_t> queued_{0};       // queue_.size(), for the awake worker to watch
  std::atomic<bool> someone_awake_{false};   // a worker waits awake for the next call
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace tavrin::mcp
