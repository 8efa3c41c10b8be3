/*
 * Checks CancellationToken and sleep_unless_cancelled. Copies of a token share one flag. child()
 * gives a token that becomes cancelled when any ancestor is, but cancelling a child never reaches
 * its parent or siblings. sleep_unless_cancelled returns true after a full sleep and false as soon
 * as its token is cancelled. Sleepers run on std::async threads and are given kHangBound to
 * finish, so a missed wake-up shows as a future that is not ready.
 */
#include "runtime/cancellation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/eventually.hpp"

namespace {

using launcher::runtime::CancellationToken;
using launcher::runtime::sleep_unless_cancelled;
using namespace std::chrono_literals;

// Long enough that a sleeper still asleep at the bound can only mean the
// cancellation did not reach it; the bound itself leaves room for a slow machine.
constexpr auto kLongSleep = 60s;
using launcher::testing::kHangBound;

std::future<bool> sleep_in_background(const CancellationToken& token) {
  // The lambda copies the token, so the background sleeper holds its own token that shares the
  // caller's flag.
  return std::async(std::launch::async,
                    [token] { return sleep_unless_cancelled(kLongSleep, token); });
}

TEST(SleepUnlessCancelled, CancelWakesASleeperLongBeforeItsSleepEnds) {
  const CancellationToken token;
  std::promise<void> started;
  // The promise ensures the thread is running before the test's 20ms pause begins.
  auto sleeper = std::async(std::launch::async, [&] {
    started.set_value();
    return sleep_unless_cancelled(kLongSleep, token);
  });
  started.get_future().wait();
  // Give the sleeper time to be inside its wait, so the wake-up itself is what
  // is checked rather than the check before waiting.
  std::this_thread::sleep_for(20ms);
  token.cancel();

  ASSERT_EQ(sleeper.wait_for(kHangBound), std::future_status::ready);
  EXPECT_FALSE(sleeper.get());
}

TEST(SleepUnlessCancelled, AnAlreadyCancelledTokenDoesNotSleep) {
  const CancellationToken token;
  token.cancel();
  auto sleeper = sleep_in_background(token);

  ASSERT_EQ(sleeper.wait_for(kHangBound), std::future_status::ready);
  EXPECT_FALSE(sleeper.get());
}

TEST(SleepUnlessCancelled, ASleepNobodyCancelsRunsItsWholeDuration) {
  const CancellationToken token;
  const auto start = std::chrono::steady_clock::now();

  // An uncancelled 30ms sleep returns true, lasts at least 30ms and leaves the token uncancelled.
  EXPECT_TRUE(sleep_unless_cancelled(30ms, token));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_FALSE(token.is_cancelled());
}

TEST(SleepUnlessCancelled, CancellingAnAncestorWakesASleeperOnADescendant) {
  const CancellationToken root;
  // The middle child is a temporary, destroyed before root is cancelled, so the grandchild must
  // follow root without that token being kept.
  const CancellationToken grandchild = root.child().child();
  auto sleeper = sleep_in_background(grandchild);
  std::this_thread::sleep_for(20ms);
  root.cancel();

  ASSERT_EQ(sleeper.wait_for(kHangBound), std::future_status::ready);
  EXPECT_FALSE(sleeper.get());
}

TEST(CancellationToken, CopiesShareOneFlag) {
  const CancellationToken token;
  const CancellationToken copy = token;
  copy.cancel();
  EXPECT_TRUE(token.is_cancelled());
  // stop_token exposes the same flag as a std::stop_token, so standard stop-aware waits see the
  // same cancellation.
  EXPECT_TRUE(token.stop_token().stop_requested());
}

// A family of root → {child → grandchild, sibling}; cancelling one member
// reaches its descendants and nobody else.
struct FamilyCase {
  std::string name;
  std::string cancelled;
  bool root;
  bool child;
  bool grandchild;
  bool sibling;
};

// Without a printed form the test's listed name would hold the case's raw
// bytes, which change with every build.
void PrintTo(const FamilyCase& c, std::ostream* os) {
  *os << c.name;
}

class CancellationFamily : public ::testing::TestWithParam<FamilyCase> {};

// The sibling is a second child of root, so it turns cancelled only when root itself is cancelled.
TEST_P(CancellationFamily, CancellationFlowsDownOnly) {
  const FamilyCase& expected = GetParam();
  const CancellationToken root;
  const CancellationToken child = root.child();
  const CancellationToken grandchild = child.child();
  const CancellationToken sibling = root.child();

  if (expected.cancelled == "root") root.cancel();
  if (expected.cancelled == "child") child.cancel();
  if (expected.cancelled == "grandchild") grandchild.cancel();

  EXPECT_EQ(root.is_cancelled(), expected.root);
  EXPECT_EQ(child.is_cancelled(), expected.child);
  EXPECT_EQ(grandchild.is_cancelled(), expected.grandchild);
  EXPECT_EQ(sibling.is_cancelled(), expected.sibling);
}

INSTANTIATE_TEST_SUITE_P(
    Members, CancellationFamily,
    ::testing::Values(FamilyCase{"nobody", "", false, false, false, false},
                      FamilyCase{"root", "root", true, true, true, true},
                      FamilyCase{"child", "child", false, true, true, false},
                      FamilyCase{"grandchild", "grandchild", false, false, true, false}),
    [](const ::testing::TestParamInfo<FamilyCase>& param_info) { return param_info.param.name; });

TEST(CancellationToken, AChildOfACancelledParentStartsCancelled) {
  const CancellationToken parent;
  parent.cancel();
  const CancellationToken child = parent.child();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(child.child().is_cancelled());
}

TEST(CancellationToken, AChildStillFollowsItsParentWhenOnlyACopyOfTheParentIsLeft) {
  // std::optional lets the test destroy the original parent while a copy of it remains.
  std::optional<CancellationToken> parent(std::in_place);
  const CancellationToken parent_copy = *parent;
  const CancellationToken child = parent->child();
  parent.reset();

  parent_copy.cancel();
  EXPECT_TRUE(child.is_cancelled());
}

TEST(CancellationToken, ChildrenThatHaveGoneAwayDoNotDisturbTheParent) {
  const CancellationToken parent;
  std::vector<CancellationToken> kept;
  // Ninety of the hundred children are destroyed within their iteration, and ten (i = 0, 10 … 90)
  // are kept; cancelling the parent must still reach all ten.
  for (int i = 0; i < 100; ++i) {
    const CancellationToken dropped = parent.child();
    if (i % 10 == 0) kept.push_back(parent.child());
  }

  parent.cancel();
  EXPECT_TRUE(parent.is_cancelled());
  for (const CancellationToken& child : kept) EXPECT_TRUE(child.is_cancelled());
}

TEST(CancellationToken, AParentMayBeCancelledWhileChildrenComeAndGoOnOtherThreads) {
  const CancellationToken parent;
  std::vector<std::future<bool>> churners;
  for (int t = 0; t < 4; ++t) {
    // Four threads keep creating and dropping children while the parent is cancelled; each must
    // eventually create a child that is already cancelled, so registration racing with the cancel
    // must not lose it.
    churners.push_back(std::async(std::launch::async, [parent] {
      // Keep making children until one of them is seen cancelled.
      const auto give_up = std::chrono::steady_clock::now() + kHangBound;
      while (std::chrono::steady_clock::now() < give_up) {
        const CancellationToken child = parent.child();
        if (child.is_cancelled()) return true;
      }
      return false;
    }));
  }
  // The 10ms pause lets the churners get running before the cancel.
  std::this_thread::sleep_for(10ms);
  parent.cancel();

  for (auto& churner : churners) {
    ASSERT_EQ(churner.wait_for(kHangBound), std::future_status::ready);
    EXPECT_TRUE(churner.get());
  }
}

}  // namespace
