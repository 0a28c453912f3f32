// The pool tools run on: everything posted through Asio runs on its threads,
// calls that come together each get a worker of their own (whether a worker
// was waiting awake or all slept), and stopping drops what has not started.
#include "mcp/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

namespace tavrin::mcp {
namespace {

using namespace std::chrono_literals;

// Waits (a bounded while) until `done` holds.
template <typename Condition>
bool eventually(Condition done) {
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(WorkerPoolTest, RunsEveryPostedCallOnItsOwnThreads) {
  for (const auto awake : {0us, 200us}) {
    WorkerPool pool(4, awake);
    const boost::asio::any_io_executor executor = pool.get_executor();
    const auto caller = std::this_thread::get_id();
    std::atomic<int> done{0};
    std::atomic<bool> on_caller{false};
    // Bursts with pauses of different lengths between them, so calls find
    // workers busy, waiting awake and asleep.
    int posted = 0;
    for (int burst = 0; burst < 60; ++burst) {
      for (int i = 0; i <= burst % 5; ++i, ++posted)
        boost::asio::post(executor, [&] {
          if (std::this_thread::get_id() == caller) on_caller = true;
          ++done;
        });
      std::this_thread::sleep_for(std::chrono::microseconds((burst % 3) * 150));
    }
    EXPECT_TRUE(eventually([&] { return done == posted; })) << done << " of " << posted;
    EXPECT_FALSE(on_caller);
  }
}

TEST(WorkerPoolTest, CallsThatComeTogetherEachGetAWorker) {
  // Each call waits until all of them run at once, so one left queued behind
  // a running call shows as calls that never saw the others.
  constexpr int kCalls = 4;
  for (const std::chrono::microseconds awake : {0us, 2'000'000us}) {
    WorkerPool pool(kCalls, awake);
    const boost::asio::any_io_executor executor = pool.get_executor();
    for (int round = 0; round < 20; ++round) {
      // A call just finished: with `awake`, a worker now waits for the next.
      std::atomic<bool> warm{false};
      boost::asio::post(executor, [&] { warm = true; });
      ASSERT_TRUE(eventually([&] { return warm.load(); }));

      std::mutex mutex;
      std::condition_variable changed;
      int running = 0;
      int together = 0;
      int finished = 0;
      for (int i = 0; i < kCalls; ++i)
        boost::asio::post(executor, [&] {
          std::unique_lock lock(mutex);
          ++running;
          changed.notify_all();
          if (changed.wait_for(lock, 10s, [&] { return running == kCalls; })) ++together;
          ++finished;
        });
      ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return finished == kCalls;
      }));
      EXPECT_EQ(together, kCalls) << "awake " << awake.count() << " us, round " << round;
    }
  }
}

TEST(WorkerPoolTest, StopDropsWhatHasNotStartedAndLetsTheRunningFinish) {
  WorkerPool pool(1, 0us);
  const boost::asio::any_io_executor executor = pool.get_executor();
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool release = false;
  std::atomic<bool> first_finished{false};
  std::atomic<bool> second_ran{false};
  boost::asio::post(executor, [&] {
    std::unique_lock lock(mutex);
    started = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    first_finished = true;
  });
  boost::asio::post(executor, [&] { second_ran = true; });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return started; }));
  }
  pool.stop();
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  pool.join();
  EXPECT_TRUE(first_finished);
  EXPECT_FALSE(second_ran);
}

}  // namespace
}  // namespace tavrin::mcp
