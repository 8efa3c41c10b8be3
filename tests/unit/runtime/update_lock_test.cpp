/*
 * Tests UpdateLock, whose try_lock returns an optional Guard and whose lock blocks until it can
 * return one; the lock stays held for as long as a Guard lives. The cases cover try_lock failing
 * under either kind of hold, lock waiting for the current holder, and a Guard moved to another
 * thread freeing the lock there while its moved-from shell frees nothing. A final case has eight
 * threads take the lock 200 times each, and no two of them may ever be inside at once.
 */
#include "runtime/update_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/eventually.hpp"

namespace {

using launcher::runtime::UpdateLock;
using namespace std::chrono_literals;

using launcher::testing::kHangBound;

TEST(UpdateLock, TryLockFailsWhileHeldAndSucceedsAfterRelease) {
  UpdateLock update_lock;
  {
    const auto held = update_lock.try_lock();
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(update_lock.try_lock().has_value());
  }
  EXPECT_TRUE(update_lock.try_lock().has_value());
}

TEST(UpdateLock, TryLockFailsWhileLockHoldsIt) {
  UpdateLock update_lock;
  {
    const UpdateLock::Guard held = update_lock.lock();
    EXPECT_FALSE(update_lock.try_lock().has_value());
  }
  EXPECT_TRUE(update_lock.try_lock().has_value());
}

TEST(UpdateLock, LockWaitsForTheHolder) {
  UpdateLock update_lock;
  std::optional<UpdateLock::Guard> held = update_lock.lock();
  std::atomic<bool> acquired = false;
  std::promise<void> about_to_lock;

  auto waiter = std::async(std::launch::async, [&] {
    about_to_lock.set_value();
    const UpdateLock::Guard guard = update_lock.lock();
    acquired = true;
    // Holding it, the waiter keeps everybody else out.
    return !update_lock.try_lock().has_value();
  });
  // The promise only shows that the waiter is about to call lock; the sleep that follows gives it
  // time to get through if the lock let it.
  about_to_lock.get_future().wait();
  // A broken lock would let the waiter through in this time; a working one
  // never does, however slow the machine.
  std::this_thread::sleep_for(50ms);
  // Read before held.reset(), so this records whether the waiter got in while the first Guard
  // still existed.
  const bool acquired_while_held = acquired;
  held.reset();

  EXPECT_FALSE(acquired_while_held);
  ASSERT_EQ(waiter.wait_for(kHangBound), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  EXPECT_TRUE(acquired);
  EXPECT_TRUE(update_lock.try_lock().has_value());
}

TEST(UpdateLock, AGuardReleasedOnAnotherThreadFreesTheLock) {
  UpdateLock update_lock;
  std::optional<UpdateLock::Guard> taken = update_lock.try_lock();
  ASSERT_TRUE(taken.has_value());

  // The moved Guard is destroyed when the other thread's lambda ends, so the release happens on a
  // thread other than the one that locked.
  std::thread([guard = std::move(*taken)] {}).join();

  // The guard left behind on this thread was moved from: letting it go must
  // not release the lock that is now held again.
  const auto retaken = update_lock.try_lock();
  ASSERT_TRUE(retaken.has_value());
  taken.reset();
  EXPECT_FALSE(update_lock.try_lock().has_value());
}

TEST(UpdateLock, OneHolderAtATimeUnderContention) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  UpdateLock update_lock;
  std::atomic<int> inside = 0;
  std::atomic<bool> overlapped = false;
  int shared_count = 0;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        const UpdateLock::Guard guard = update_lock.lock();
        // fetch_add returns the count from before this thread entered, so any value but 0 means
        // another holder was inside at the same time.
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++shared_count;
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_FALSE(overlapped);
  // shared_count is a plain int, so it reaches 8 × 200 = 1600 only if every increment was made
  // under the lock.
  EXPECT_EQ(shared_count, kThreads * kRounds);
}

}  // namespace
