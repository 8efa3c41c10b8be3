/*
 * Tests spawn and TaskHandle: a named body runs as its own task, and its handle reports whether it
 * has finished and can wait with a time limit. A default-made handle counts as finished. A body
 * that throws ends only its own task and is reported on standard error as "task <name> failed",
 * followed by the message when it is a std::exception. Other cases show that tasks really run at
 * once: a blocked task survives another's failure, 32 tasks meeting at one latch all finish, and a
 * dropped handle leaves its task running.
 */
#include "runtime/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/eventually.hpp"

namespace {

using launcher::runtime::spawn;
using launcher::runtime::TaskHandle;
using namespace std::chrono_literals;

using launcher::testing::kHangBound;

// One throwing body: name becomes both the test's name and part of the task's name, and reported
// is text that must appear in the captured standard error.
struct ThrowingCase {
  std::string name;
  std::function<void()> body;
  std::string reported;
};

// Without a printed form the test's listed name would hold the case's raw
// bytes, pointers included, which change with every run.
void PrintTo(const ThrowingCase& c, std::ostream* os) {
  *os << c.name;
}

class ThrowingTask : public ::testing::TestWithParam<ThrowingCase> {};

TEST_P(ThrowingTask, EndsOnlyThatTaskAndIsReportedUnderItsName) {
  ::testing::internal::CaptureStderr();
  const TaskHandle failed = spawn("sync-" + GetParam().name, GetParam().body);
  // Waiting inside the capture gives the task time to write its report there; the result is
  // asserted only after capture ends, so a failed assertion cannot leave standard error captured.
  const bool failed_ended = failed.wait_for(kHangBound);
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(failed_ended);
  EXPECT_TRUE(failed.finished());
  EXPECT_NE(stderr_text.find(GetParam().reported), std::string::npos) << stderr_text;

  // A task spawned after the failure must still run, which shows the runtime itself outlived the
  // throw.
  std::atomic<bool> ran = false;
  const TaskHandle after = spawn("after", [&ran] { ran = true; });
  ASSERT_TRUE(after.wait_for(kHangBound));
  EXPECT_TRUE(ran);
}

// A thrown int carries no message, so for that case only the "task <name> failed" prefix is
// expected.
INSTANTIATE_TEST_SUITE_P(
    Exceptions, ThrowingTask,
    ::testing::Values(ThrowingCase{"std_exception",
                                   [] { throw std::runtime_error("socket closed"); },
                                   "task sync-std_exception failed: socket closed"},
                      ThrowingCase{"other", [] { throw 17; }, "task sync-other failed"}),
    [](const ::testing::TestParamInfo<ThrowingCase>& param_info) { return param_info.param.name; });

TEST(Spawn, AThrowingTaskLeavesARunningTaskAlone) {
  std::latch release(1);
  std::atomic<bool> survivor_done = false;
  const TaskHandle survivor = spawn("survivor", [&] {
    release.wait();
    survivor_done = true;
  });
  ::testing::internal::CaptureStderr();
  const TaskHandle failed = spawn("failed", [] { throw std::runtime_error("boom"); });
  const bool failed_ended = failed.wait_for(kHangBound);
  ::testing::internal::GetCapturedStderr();
  // Read before the latch is released, so this is the survivor's state at the moment the other
  // task had already failed.
  const bool survivor_ended_early = survivor.finished();
  release.count_down();

  EXPECT_TRUE(failed_ended);
  EXPECT_FALSE(survivor_ended_early);
  ASSERT_TRUE(survivor.wait_for(kHangBound));
  EXPECT_TRUE(survivor_done);
}

TEST(Spawn, WaitForTimesOutWhileTheTaskRuns) {
  std::latch release(1);
  const TaskHandle handle = spawn("parked", [&release] { release.wait(); });

  // The latch has not been counted down, so the task cannot end within 10ms and wait_for must
  // report the timeout.
  EXPECT_FALSE(handle.wait_for(10ms));
  EXPECT_FALSE(handle.finished());
  release.count_down();
  EXPECT_TRUE(handle.wait_for(kHangBound));
  EXPECT_TRUE(handle.finished());
}

TEST(Spawn, AHandleWithNoTaskCountsAsFinished) {
  const TaskHandle empty;
  EXPECT_TRUE(empty.finished());
  EXPECT_TRUE(empty.wait_for(0ms));
}

TEST(Spawn, TasksThatWaitForEachOtherAllRun) {
  // Each task waits until all have started: a runtime that ran fewer at once
  // than this would leave them all waiting.
  constexpr int kTasks = 32;
  auto all_started = std::make_shared<std::latch>(kTasks);
  std::vector<TaskHandle> handles;
  for (int i = 0; i < kTasks; ++i) {
    // Each body holds its own copy of the shared_ptr, so the latch lives as long as any task that
    // still waits on it.
    handles.push_back(spawn("peer", [all_started] { all_started->arrive_and_wait(); }));
  }
  for (const TaskHandle& handle : handles) EXPECT_TRUE(handle.wait_for(kHangBound));
}

TEST(Spawn, ADroppedHandleLeavesTheTaskRunning) {
  auto finished = std::make_shared<std::latch>(1);
  // The returned handle is dropped at once; the watcher below can only finish if this task still
  // ran and counted down.
  spawn("detached", [finished] { finished->count_down(); });

  const TaskHandle watcher = spawn("watcher", [finished] { finished->wait(); });
  EXPECT_TRUE(watcher.wait_for(kHangBound));
}

TEST(Spawn, WhatTheBodyHeldIsReleasedBeforeTheTaskCountsAsFinished) {
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  // After the move the body holds the only shared_ptr, so watch expires only once the body's
  // captures are destroyed.
  const TaskHandle handle = spawn("holder", [held = std::move(held)] { ++*held; });

  ASSERT_TRUE(handle.wait_for(kHangBound));
  EXPECT_TRUE(watch.expired());
}

}  // namespace
