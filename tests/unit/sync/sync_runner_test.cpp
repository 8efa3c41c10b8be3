// The runner's rules about which job's end is shown, with a job that never
// reaches the network: the configuration names no files.xml address.
#include "sync/sync_runner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/immediate_commands.hpp"
#include "fakes/served_game.hpp"
#include "fakes/temp_folder.hpp"

namespace launcher {
namespace {

using namespace std::chrono_literals;

class Statuses {
 public:
  void record(const std::string& payload) {
    const std::lock_guard lock(mutex_);
    snapshots_.push_back(nlohmann::json::parse(payload));
  }
  std::vector<std::string> all() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& snapshot : snapshots_) result.push_back(snapshot.value("status", ""));
    return result;
  }
  nlohmann::json last() const {
    const std::lock_guard lock(mutex_);
    return snapshots_.back();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> snapshots_;
};

class SyncRunnerTest : public ::testing::Test {
 protected:
  SyncRunnerTest() : statuses_(std::make_shared<Statuses>()) {
    LauncherState state;
    state.install_dir = folder_ / "game";
    state.status = "Starting...";
    context_ = std::make_shared<LauncherContext>(
        LauncherConfig{.home_page = "https://www.brackwater.example/",
                       .updater_base_url = "https://www.brackwater.example/html/updater/",
                       .manifest_url = "",
                       .realms = {}},
        folder_.path(), std::move(state),
        [statuses = statuses_](std::string_view, const std::string& payload) {
          statuses->record(payload);
        });
  }

  std::uint64_t generation() {
    return context_->sync_control.with([](const SyncControl& c) { return c.job_generation; });
  }

  // Starts run_sync on a thread of its own while the test holds the update
  // lock, and returns once that call has registered its job.
  std::thread start_waiting_job() {
    const std::uint64_t before = generation();
    std::thread job([this] { run_sync(context_, "seasonal", false); });
    while (generation() == before) std::this_thread::sleep_for(1ms);
    return job;
  }

  const testing::TempFolder folder_;
  const std::shared_ptr<Statuses> statuses_;
  std::shared_ptr<LauncherContext> context_;
};

TEST_F(SyncRunnerTest, AFailedJobShowsItsReason) {
  run_sync(context_, "seasonal", false);
  EXPECT_EQ(statuses_->all(),
            (std::vector<std::string>{"Fetching files.xml...",
                                      "Update failed: Configure an HTTPS files.xml URL first."}));
  EXPECT_FALSE(statuses_->last().value("syncing", true));
  EXPECT_FALSE(statuses_->last().value("ready", true));
  // A Stop after the job has ended only cancels its spent token; the next
  // call runs as usual.
  launcher_stop_sync(*context_);
  run_sync(context_, "seasonal", false);
  EXPECT_EQ(statuses_->all().back(), "Update failed: Configure an HTTPS files.xml URL first.");
}

TEST_F(SyncRunnerTest, StopWhileWaitingForTheLockEndsAsStoppedWithoutStarting) {
  std::optional<runtime::UpdateLock::Guard> held(context_->update_lock.lock());
  std::thread job = start_waiting_job();
  launcher_stop_sync(*context_);
  held.reset();
  job.join();
  // "Stopping..." from the command, then the stopped end; no start write.
  EXPECT_EQ(statuses_->all(), (std::vector<std::string>{"Stopping...", "Update cancelled."}));
  EXPECT_FALSE(statuses_->last().value("syncing", true));
}

TEST_F(SyncRunnerTest, ASupersededJobEndsWithoutTouchingTheState) {
  std::optional<runtime::UpdateLock::Guard> held(context_->update_lock.lock());
  std::thread first = start_waiting_job();
  std::thread second = start_waiting_job();
  held.reset();
  first.join();
  second.join();
  // Only the newest job ran: one start and one end, whichever thread won
  // the lock first.
  EXPECT_EQ(statuses_->all(),
            (std::vector<std::string>{"Fetching files.xml...",
                                      "Update failed: Configure an HTTPS files.xml URL first."}));
}

// The first install, a check that finds nothing to do and a full check: a
// launcher update pressed the moment the page shows the folder ready must
// not be refused for a job that has ended.
TEST(SyncRunnerEnd, TheUpdateLockIsFreeWhenTheFolderIsShownReady) {
  const testing::TempFolder folder;
  testing::ServedGame served(folder.path());
  LauncherState state;
  state.install_dir = folder / "game";
  std::shared_ptr<LauncherContext> context;
  std::vector<bool> free_when_ready;
  context = std::make_shared<LauncherContext>(
      served.config(), folder / "data", std::move(state),
      [&](std::string_view, const std::string& payload) {
        if (!nlohmann::json::parse(payload).value("ready", false)) return;
        free_when_ready.push_back(context->update_lock.try_lock().has_value());
      });
  for (const bool full_check : {false, false, true}) run_sync(context, "seasonal", full_check);
  EXPECT_EQ(free_when_ready, (std::vector<bool>{true, true, true}));
}

}  // namespace
}  // namespace launcher
