/*
 * Checks the blocking pool. spawn_blocking runs a callable on a pool thread, either from a given
 * pool or from the process-wide one, and returns a BlockingTask. Its wait gives the value, or the
 * fixed error "background task failed" when the work threw or the task was already waited on. Gate
 * and Arrivals are mutex and condition-variable helpers that let a test hold work on its thread
 * and learn how many pieces have started, so thread growth, the max_threads cap and queuing can be
 * seen without guessing at timing. Further tests cover idle threads ending, the destructor
 * finishing queued work and captured state being released before the waiter wakes.
 */
#include "runtime/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/eventually.hpp"

namespace {

using launcher::runtime::BlockingPool;
using launcher::runtime::BlockingTask;
using launcher::runtime::spawn_blocking;
using namespace std::chrono_literals;

// Generous: only a broken pool makes a test wait this long.
using launcher::testing::kHangBound;

// Work parked on a gate holds its thread until the test opens it. A gate that
// is never opened lets go after the bound, so a failing test cannot hang the
// pool's destructor.
class Gate {
 public:
  // The flag is set under the lock and the notify comes after it is released; because waiters use
  // a predicate, a gate opened before anyone waits still lets them through.
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

  void wait() {
    std::unique_lock lock(mutex_);
    // wait_for's result is ignored: after kHangBound the work simply carries on, and the test's
    // own checks report the failure.
    opened_.wait_for(lock, kHangBound, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Counts pieces of work that have started, and lets the test wait for a number.
class Arrivals {
 public:
  void arrive() {
    {
      const std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }

  bool wait_for_at_least(int wanted) {
    std::unique_lock lock(mutex_);
    // Returns false if the count is still short after kHangBound, so the test can report how many
    // arrived instead of hanging.
    return changed_.wait_for(lock, kHangBound, [&] { return count_ >= wanted; });
  }

  int count() {
    const std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(BlockingPool, WorkGivesItsValueToItsWaiter) {
  BlockingPool pool;
  auto task = spawn_blocking(pool, [] { return std::string("hashed"); });
  EXPECT_EQ(task.wait(), "hashed");
}

TEST(BlockingPool, TheProcessPoolRunsWork) {
  auto task = spawn_blocking([] { return 7; });
  EXPECT_EQ(task.wait(), 7);
}

TEST(BlockingPool, WorkThatOnlyMovesMayBeSpawned) {
  BlockingPool pool;
  auto owned = std::make_unique<int>(41);
  auto task = spawn_blocking(pool, [owned = std::move(owned)] { return *owned + 1; });
  EXPECT_EQ(task.wait(), 42);
}

TEST(BlockingPool, ThrowingWorkFailsAndThePoolRunsLaterWork) {
  BlockingPool pool({.max_threads = 1});

  auto std_failure = spawn_blocking(pool, []() -> int { throw std::runtime_error("disk gone"); });
  // A thrown non-exception type such as an int gives the same fixed error as a std::runtime_error,
  // and so does work that returns nothing.
  auto odd_failure = spawn_blocking(pool, []() -> int { throw 5; });
  auto void_failure = spawn_blocking(pool, [] { throw std::runtime_error("disk gone"); });
  EXPECT_EQ(std_failure.wait(), std::unexpected(std::string("background task failed")));
  EXPECT_EQ(odd_failure.wait(), std::unexpected(std::string("background task failed")));
  EXPECT_EQ(void_failure.wait(), std::unexpected(std::string("background task failed")));

  // Same pool, and with one thread the same thread that saw the failures.
  auto value = spawn_blocking(pool, [] { return 3; });
  bool ran = false;
  auto void_work = spawn_blocking(pool, [&ran] { ran = true; });
  EXPECT_EQ(value.wait(), 3);
  EXPECT_TRUE(void_work.wait().has_value());
  EXPECT_TRUE(ran);
}

// Work with its own result gives one error either way: its own, or the
// pool's, in the error type the caller asks for.
TEST(BlockingPool, WaitResultGivesTheWorksOwnResultOrTheFailureAsItsError) {
  using Result = std::expected<int, std::string>;
  BlockingPool pool;
  // For work that already returns std::expected, wait_result gives that result unchanged and turns
  // a throw into the error side, avoiding an expected nested inside an expected.
  EXPECT_EQ(spawn_blocking(pool, [] { return Result(4); }).wait_result(), Result(4));
  EXPECT_EQ(spawn_blocking(pool, [] { return Result(std::unexpect, "full"); }).wait_result(),
            Result(std::unexpect, "full"));
  EXPECT_EQ(
      spawn_blocking(pool, []() -> Result { throw std::runtime_error("gone"); }).wait_result(),
      Result(std::unexpect, "background task failed"));

  struct Worded {
    std::string text;
    bool operator==(const Worded&) const = default;
  };
  using WordedResult = std::expected<void, Worded>;
  const auto failed = spawn_blocking(pool, []() -> WordedResult {
                        throw std::runtime_error("gone");
                      }).wait_result([](std::string text) { return Worded{"worded: " + text}; });
  EXPECT_EQ(failed, WordedResult(std::unexpect, Worded{"worded: background task failed"}));
}

TEST(BlockingPool, ATaskWaitedOnTwiceFailsTheSecondTime) {
  BlockingPool pool;
  auto task = spawn_blocking(pool, [] { return 1; });
  EXPECT_EQ(task.wait(), 1);
  // The value is handed over once: a second wait gets the fixed error instead of the value again.
  EXPECT_EQ(task.wait(), std::unexpected(std::string("background task failed")));
}

TEST(BlockingPool, GrowsWhileWorkBlocks) {
  constexpr int kPieces = 8;
  Gate gate;
  Arrivals running;
  BlockingPool pool({.max_threads = 16});
  std::vector<BlockingTask<int>> tasks;
  for (int i = 0; i < kPieces; ++i) {
    tasks.push_back(spawn_blocking(pool, [&, i] {
      running.arrive();
      gate.wait();
      return i;
    }));
  }

  // All eight can arrive only if the pool added threads while the earlier ones blocked;
  // thread_count is read before the gate opens, so it measures the pool at its largest.
  const bool all_at_once = running.wait_for_at_least(kPieces);
  const std::size_t threads = pool.thread_count();
  // The gate opens before the checks, so the parked work is released whatever the checks find.
  gate.open();

  EXPECT_TRUE(all_at_once) << running.count() << " of " << kPieces << " ran at once";
  EXPECT_GE(threads, std::size_t{kPieces});
  EXPECT_LE(threads, std::size_t{16});
  for (int i = 0; i < kPieces; ++i) EXPECT_EQ(tasks[static_cast<std::size_t>(i)].wait(), i);
}

TEST(BlockingPool, WorkBeyondMaxThreadsQueuesUntilAThreadIsFree) {
  Gate first_gate;
  Gate second_gate;
  Arrivals running;
  std::atomic<bool> third_started = false;
  BlockingPool pool({.max_threads = 2});

  auto first = spawn_blocking(pool, [&] {
    running.arrive();
    first_gate.wait();
    return 1;
  });
  auto second = spawn_blocking(pool, [&] {
    running.arrive();
    second_gate.wait();
    return 2;
  });
  // The third piece has no gate, but with both threads parked it can only wait in the queue.
  auto third = spawn_blocking(pool, [&] {
    third_started = true;
    return 3;
  });

  const bool both_running = running.wait_for_at_least(2);
  // Both threads are parked on their gates, so nothing can have run the third.
  const bool third_ran_early = third_started;
  const std::size_t threads = pool.thread_count();
  first_gate.open();
  // Waiting on the third while the second is still blocked shows that the thread freed by the
  // first takes up queued work.
  const auto third_result = third.wait();
  second_gate.open();

  EXPECT_TRUE(both_running);
  EXPECT_FALSE(third_ran_early);
  EXPECT_EQ(threads, 2u);
  EXPECT_EQ(third_result, 3);
  EXPECT_EQ(first.wait(), 1);
  EXPECT_EQ(second.wait(), 2);
}

TEST(BlockingPool, IdleThreadsEndAndNewWorkStartsAFreshOne) {
  // With a 50ms idle timeout, the thread count is polled every 10ms for up to kHangBound until it
  // reaches zero; the spawn after that must start a new thread to get its value.
  BlockingPool pool({.idle_timeout = 50ms});
  ASSERT_EQ(spawn_blocking(pool, [] { return 1; }).wait(), 1);

  const auto give_up = std::chrono::steady_clock::now() + kHangBound;
  while (pool.thread_count() != 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(pool.thread_count(), 0u);

  EXPECT_EQ(spawn_blocking(pool, [] { return 2; }).wait(), 2);
}

TEST(BlockingPool, DestroyingThePoolWaitsForQueuedWork) {
  std::atomic<int> done = 0;
  {
    // One thread and five 5ms pieces means most are still queued when the pool is destroyed, so
    // done reaching 5 shows that the destructor ran them all.
    BlockingPool pool({.max_threads = 1});
    for (int i = 0; i < 5; ++i) {
      pool.submit([&done] {
        std::this_thread::sleep_for(5ms);
        ++done;
      });
    }
  }
  EXPECT_EQ(done, 5);
}

TEST(BlockingPool, WhatTheWorkHeldIsReleasedBeforeItsWaiterWakes) {
  BlockingPool pool;
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;

  // The shared_ptr is moved into the work, so once the weak pointer has expired the work and its
  // captures were destroyed before wait returned; the throwing case checks the same on the failure
  // path.
  auto value = spawn_blocking(pool, [held = std::move(held)] { return *held; });
  ASSERT_EQ(value.wait(), 0);
  EXPECT_TRUE(watch.expired());

  auto failing_held = std::make_shared<int>(0);
  const std::weak_ptr<int> failing_watch = failing_held;
  auto failure = spawn_blocking(
      pool, [failing_held = std::move(failing_held)] { throw std::runtime_error("no space"); });
  ASSERT_FALSE(failure.wait().has_value());
  EXPECT_TRUE(failing_watch.expired());
}

}  // namespace
