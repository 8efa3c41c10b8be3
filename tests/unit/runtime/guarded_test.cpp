/*
 * Tests for Guarded, which passes its value to the callback given to with and returns that
 * callback's result, through both the mutable and the const overload. The death tests show that a
 * thread already inside one with stops the process, with a message naming a shared lock, when it
 * takes a second Guarded or the same one again. Taking values one after another works, and so does
 * taking another value from a different thread while one is held. A callback that throws leaves
 * its own Guarded throwing on every later call, while other values stay usable.
 */
#include "runtime/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace launcher {
namespace {

TEST(GuardedTest, WithHandsOverTheValueAndReturnsTheCallbacksResult) {
  Guarded<std::string> name("seasonal");
  name.with([](std::string& value) { value += "-2"; });
  const Guarded<std::string>& read_only = name;
  // "seasonal" has 8 characters and the first callback appended 2, so the const overload seeing 10
  // shows that the change made through the mutable overload was kept.
  EXPECT_EQ(read_only.with([](const std::string& value) { return value.size(); }), 10u);
}

TEST(GuardedDeathTest, TakingASecondValueWhileOneIsHeldStopsTheProcess) {
  Guarded<int> state(0);
  Guarded<int> sync_control(0);
  EXPECT_DEATH(state.with([&](int&) { sync_control.with([](int&) {}); }), "shared lock");
}

TEST(GuardedDeathTest, TakingTheSameValueAgainStopsTheProcessInsteadOfDeadlocking) {
  Guarded<int> state(0);
  const Guarded<int>& read_only = state;
  EXPECT_DEATH(state.with([&](int&) { read_only.with([](const int&) {}); }), "shared lock");
}

TEST(GuardedTest, ValuesCanBeTakenOneAfterAnother) {
  Guarded<int> state(1);
  Guarded<int> sync_control(2);
  const int first = state.with([](const int& value) { return value; });
  const int second = sync_control.with([](const int& value) { return value; });
  EXPECT_EQ(first + second, 3);
}

TEST(GuardedTest, AnotherThreadMayHoldAnotherValueAtTheSameTime) {
  Guarded<int> state(0);
  Guarded<int> sync_control(0);
  state.with([&](int& value) {
    std::thread other([&] { sync_control.with([](int& inner) { inner = 7; }); });
    other.join();
    value = 1;
  });
  EXPECT_EQ(sync_control.with([](const int& value) { return value; }), 7);
}

TEST(GuardedTest, AThrowingCallbackPoisonsOnlyItsOwnValue) {
  Guarded<int> state(0);
  Guarded<int> sync_control(5);
  EXPECT_THROW(state.with([](int& value) {
    value = 1;
    throw std::runtime_error("half-way");
  }),
               std::runtime_error);

  EXPECT_THROW(state.with([](int&) {}), std::runtime_error);
  const Guarded<int>& read_only = state;
  EXPECT_THROW(read_only.with([](const int&) {}), std::runtime_error);
  // The failed callback released this thread's claim, so other values stay usable.
  EXPECT_EQ(sync_control.with([](const int& value) { return value; }), 5);
}

}  // namespace
}  // namespace launcher
