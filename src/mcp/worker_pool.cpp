#include "mcp/worker_pool.h"

namespace tavrin::mcp {

WorkerPool::WorkerPool(std::size_t threads, std::chrono::microseconds awake) : awake_(awake) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  stop();
  join();
}

void WorkerPool::stop() {
  std::deque<std::unique_ptr<Task>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(queue_);
    queued_ = 0;
  }
  stopping_ = true;
  wake_.notify_all();
  // Dropped here, outside the lock: a handler's owners may do anything as they go.
}

void WorkerPool::join() {
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

void WorkerPool::push(std::unique_ptr<Task> task) {
  std::unique_lock lock(mutex_);
  if (stopped_) return;
  queue_.push_back(std::move(task));
  ++queued_;
  // A worker waiting awake sees the call by itself; it checks the queue under
  // the lock once more before it sleeps, so the call cannot be missed.
  const bool wake = !someone_awake_ && sleeping_ > 0;
  lock.unlock();
  if (wake) wake_.notify_one();
}

bool WorkerPool::wait_awake() {
  const auto until = std::chrono::steady_clock::now() + awake_;
  while (queued_ == 0) {
    if (stopping_ || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

void WorkerPool::work() {
  for (;;) {
    std::unique_ptr<Task> task;
    {
      std::unique_lock lock(mutex_);
      if (queue_.empty()) {
        lock.unlock();
        bool expected = false;
        if (awake_.count() > 0 && someone_awake_.compare_exchange_strong(expected, true)) {
          const bool found = wait_awake();
          someone_awake_ = false;
          if (found) continue;
        }
        lock.lock();
        ++sleeping_;
        wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
        --sleeping_;
      }
      if (stopped_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      --queued_;
      // More calls came at once: each gets a worker of its own rather than
      // waiting behind this one, which may take long.
      if (!queue_.empty() && sleeping_ > 0) wake_.notify_one();
    }
    task->run();
  }
}

}  // namespace tavrin::mcp
