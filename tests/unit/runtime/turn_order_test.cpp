#include "runtime/turn_order.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "fakes/eventually.hpp"

namespace {

using launcher::runtime::TurnOrder;
using launcher::testing::eventually;
using namespace std::chrono_literals;

using launcher::testing::kHangBound;

TEST(TurnOrder, WorkRunsInTheOrderItsTurnsWereTakenWhateverOrderItStartsIn) {
  TurnOrder order;
  std::vector<TurnOrder::Turn> turns;
  for (int i = 0; i < 6; ++i) turns.push_back(order.take());
  std::mutex mutex;
  std::vector<int> ran;
  std::vector<std::future<void>> work;
  // The last turn's thread starts first, and each waits before the next
  // starts, so only the order can put them back in line.
  for (int i = 5; i >= 0; --i) {
    const std::size_t blocked = order.waiting();
    work.push_back(
        std::async(std::launch::async, [&, i, turn = turns[static_cast<std::size_t>(i)]] {
          turn.run([&] {
            const std::lock_guard lock(mutex);
            ran.push_back(i);
          });
        }));
    if (i > 0) {
      ASSERT_TRUE(eventually([&] { return order.waiting() == blocked + 1; }));
    }
  }
  turns.clear();
  for (auto& one : work) ASSERT_EQ(one.wait_for(kHangBound), std::future_status::ready);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(TurnOrder, ALaterTurnWaitsUntilTheEarlierEndsInEveryCopy) {
  TurnOrder order;
  std::optional<TurnOrder::Turn> first = order.take();
  const TurnOrder::Turn copy = *first;
  const TurnOrder::Turn second = order.take();
  auto waiter = std::async(std::launch::async, [&] { second.wait(); });
  ASSERT_TRUE(eventually([&] { return order.waiting() == 1; }));
  // Dropping one copy ends nothing while another copy stands.
  first.reset();
  EXPECT_EQ(order.waiting(), 1U);
  EXPECT_NE(waiter.wait_for(0s), std::future_status::ready);
  copy.end();
  ASSERT_EQ(waiter.wait_for(kHangBound), std::future_status::ready);
  EXPECT_EQ(order.waiting(), 0U);
}

TEST(TurnOrder, TurnsThatEndBeforeTheirTimeOrThrowHoldUpNobody) {
  TurnOrder order;
  const TurnOrder::Turn first = order.take();
  std::optional<TurnOrder::Turn> never_run = order.take();
  const TurnOrder::Turn refused = order.take();
  const TurnOrder::Turn last = order.take();
  // Work refused before it ever waited, and work that never runs at all.
  refused.end();
  never_run.reset();
  EXPECT_THROW(first.run([]() -> int { throw std::runtime_error("failed"); }), std::runtime_error);
  auto waiter = std::async(std::launch::async, [&] { return last.run([] { return 7; }); });
  ASSERT_EQ(waiter.wait_for(kHangBound), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 7);
  // A turn in no order waits for nothing.
  EXPECT_EQ(TurnOrder::Turn().run([] { return 1; }), 1);
}

}  // namespace
