// A launch platform of our own for the game-start tests: the Windows tables,
// a clock that moves only when the watch sleeps, scripted starts and
// processes whose exits are set by the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/launch_log_messages.hpp"
#include "fakes/temp_folder.hpp"
#include "platform/launch_platform.hpp"
#include "state/launcher_state.hpp"

namespace launcher::testing {

using namespace std::chrono_literals;

// The watch's time, shared by the platform and its processes.
struct VirtualClock {
  // The mutex lets the watch thread read the time while a sleep on another thread moves it
  // forward. The platform and every handle it makes hold the same clock through a shared pointer.
  std::mutex mutex;
  // Starts at zero, and only advance() changes it. Time therefore stands still until the code
  // under test calls sleep_for.
  std::chrono::nanoseconds elapsed{0};
  std::chrono::nanoseconds now() {
    const std::lock_guard lock(mutex);
    return elapsed;
  }
  void advance(std::chrono::nanoseconds by) {
    const std::lock_guard lock(mutex);
    elapsed += by;
  }
};

// A process that runs until its exit time on the virtual clock; polls are
// counted.
struct ScriptedProcess {
  // The default id that every handle made from this script reports.
  std::uint32_t pid = 4242;
  // The process counts as exited from the first poll at which the virtual time is at or past this
  // value.
  std::optional<std::chrono::nanoseconds> exits_at;  // none: runs for ever
  platform::ExitStatus status;
  // When set, every poll reports this error, even after the exit time has passed.
  std::optional<std::string> poll_error;
  // Counts every try_wait call, including the ones that answer with an error.
  int polls = 0;
};

// The handle reads its script through a shared pointer on each poll. A test can therefore change
// exits_at or poll_error after the start, and the next poll sees the change.
class ScriptedHandle final : public platform::ProcessHandle {
 public:
  ScriptedHandle(std::shared_ptr<ScriptedProcess> script, std::shared_ptr<VirtualClock> clock)
      : script_(std::move(script)), clock_(std::move(clock)) {}
  std::uint32_t id() const override { return script_->pid; }
  // Checks in this order: count the poll, then the error, then the exit time. Example: with
  // exits_at = 2s and 50ms oversleep, two sleeps of 1000ms move the clock to 1.05s (still running)
  // and then to 2.1s (exited, returns status).
  platform::PollResult try_wait() override {
    ++script_->polls;
    if (script_->poll_error) return platform::PollError{*script_->poll_error};
    if (script_->exits_at && clock_->now() >= *script_->exits_at) return script_->status;
    return platform::StillRunning{};
  }

 private:
  std::shared_ptr<ScriptedProcess> script_;
  std::shared_ptr<VirtualClock> clock_;
};

class FakeWindowsPlatform final : public platform::LaunchPlatform {
 public:
  using StartAnswer = std::expected<std::shared_ptr<ScriptedProcess>, platform::OsError>;
  // What the elevated start answers: a process, no handle (null), or an error.
  using ElevatedAnswer = std::expected<std::shared_ptr<ScriptedProcess>, platform::OsError>;

  // Every process this platform makes is handed this same clock.
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  // Answers are used front first, one per start_game call. When the queue is empty, the start
  // fails with OsError "no answer", code 1.
  std::deque<StartAnswer> start_answers;
  // Unset gives the error "no answer". A held error is returned as is. A held null pointer gives
  // an empty optional, meaning started without a handle. A held script gives an elevated process.
  std::optional<ElevatedAnswer> elevated_answer;
  // The value com_initialize returns, so a test can make COM setup fail.
  std::int32_t com_result = 0;

  // Each request is recorded before it is answered, so failed starts are recorded too.
  std::vector<platform::GameStart> starts;
  std::vector<platform::ElevatedStartRequest> elevated_requests;
  // Compared with com_uninitialized, these show whether each initialize was paired with an
  // uninitialize.
  int com_initialized = 0;
  int com_uninitialized = 0;

  // Ties the script to the platform's clock, so the process exits when the virtual time reaches
  // exits_at.
  platform::LaunchedProcess make(const std::shared_ptr<ScriptedProcess>& script,
                                 platform::LaunchedProcess::Kind kind) {
    return platform::LaunchedProcess(kind, std::make_unique<ScriptedHandle>(script, clock));
  }

  std::string_view os_name() const override { return "windows"; }
  std::string_view architecture() const override { return "x86_64"; }
  std::expected<platform::LaunchedProcess, platform::OsError> start_game(
      const platform::GameStart& start) override {
    starts.push_back(start);
    if (start_answers.empty()) return std::unexpected(platform::OsError{"no answer", 1});
    StartAnswer answer = std::move(start_answers.front());
    start_answers.pop_front();
    if (!answer) return std::unexpected(answer.error());
    return make(*answer, platform::LaunchedProcess::Kind::spawned);
  }
  // A fixed code that the launcher can treat as "needs elevation" when a start fails with it.
  std::optional<std::int32_t> elevation_required_code() const override { return 740; }
  std::int32_t com_initialize() override {
    ++com_initialized;
    return com_result;
  }
  void com_uninitialize() override { ++com_uninitialized; }
  std::expected<std::optional<platform::LaunchedProcess>, platform::OsError> start_elevated(
      const platform::ElevatedStartRequest& request) override {
    elevated_requests.push_back(request);
    if (!elevated_answer) return std::unexpected(platform::OsError{"no answer", 1});
    if (!*elevated_answer) return std::unexpected(elevated_answer->error());
    if (!**elevated_answer) return std::optional<platform::LaunchedProcess>();
    return std::optional<platform::LaunchedProcess>(
        make(**elevated_answer, platform::LaunchedProcess::Kind::elevated));
  }
  // The hint and exit text come from the real Windows helpers, so assertions see the production
  // wording.
  std::string_view start_hint(std::optional<std::int32_t> code) const override {
    return platform::windows_start_hint(code);
  }
  std::string exit_gloss(const platform::ExitStatus& status) const override {
    return platform::windows_exit_gloss(status);
  }
  // Places the virtual elapsed time on the steady clock's epoch, so platform time begins at the
  // epoch itself.
  std::chrono::steady_clock::time_point now() override {
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(clock->now()));
  }
  // Records the duration that was asked for, but advances by that plus oversleep. Example:
  // sleep_for(250ms) records 250ms and moves the clock 300ms.
  void sleep_for(std::chrono::milliseconds duration) override {
    sleeps.push_back(duration);
    clock->advance(duration + oversleep);
  }
  std::vector<std::chrono::milliseconds> sleeps;
  // A sleep lasts a little longer than asked, as real ones do.
  std::chrono::milliseconds oversleep{50};
};

// Every snapshot the page was sent.
class Snapshots {
 public:
  // Parsing happens under the lock, and the notify happens after it is released. An unparsable
  // payload makes nlohmann throw here, and nothing is recorded.
  void record(const std::string& payload) {
    {
      const std::lock_guard lock(mutex_);
      all_.push_back(nlohmann::json::parse(payload));
    }
    changed_.notify_all();
  }
  std::vector<std::string> statuses() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    // A snapshot with no "status" key shows up as "", so the list keeps one entry per snapshot.
    for (const auto& snapshot : all_) result.push_back(snapshot.value("status", ""));
    return result;
  }
  std::size_t count() const {
    const std::lock_guard lock(mutex_);
    return all_.size();
  }
  // Waits (a bound against a hang) for at least `n` snapshots.
  bool wait_for_count(std::size_t n) const {
    std::unique_lock lock(mutex_);
    // Returns false if fewer than n snapshots arrive within 30 real seconds.
    return changed_.wait_for(lock, 30s, [&] { return all_.size() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<nlohmann::json> all_;
};

// A launcher with a game folder whose "system/l2.exe" exists, ready
// to play.
class LaunchTest : public ::testing::Test {
 protected:
  // context_ stays null until make_context runs. status() and wait_for_status dereference it, so a
  // test must call make_context first.
  LaunchTest()
      : snapshots_(std::make_shared<Snapshots>()),
        platform_(std::make_shared<FakeWindowsPlatform>()) {}

  void make_context(std::vector<std::string> seasonal_arguments = {},
                    std::string realm = "seasonal") {
    // By default the launcher's own executable is taken to be under root_/bin.
    make_context_with_executable(std::move(seasonal_arguments), std::move(realm),
                                 root_ / "bin" / "brackwater-launcher");
  }

  // The same with the path the launcher takes for its own executable.
  void make_context_with_executable(std::vector<std::string> seasonal_arguments,
                                    std::string realm,
                                    std::optional<std::filesystem::path> launcher_executable) {
    // One realm is configured, and its launch arguments are whatever the test passes. A realm
    // argument other than "seasonal" therefore selects a realm that is not in the config.
    LauncherConfig config{
        .home_page = "https://www.brackwater.example/",
        .updater_base_url = "https://www.brackwater.example/html/updater/",
        .manifest_url = "",
        .realms = {Realm{.id = "seasonal",
                         .label = "Seasonal",
                         .info_url = "https://www.brackwater.example/html/updater/s.html",
                         .launch_arguments = std::move(seasonal_arguments)}},
    };
    // The state is marked ready and not syncing, with a settled status, so the launch starts from
    // a finished update.
    LauncherState state;
    state.install_dir = game();
    state.selected_realm = std::move(realm);
    state.ready = true;
    state.syncing = false;
    state.status = "Files are up to date.";
    context_ = std::make_shared<LauncherContext>(
        std::move(config), data(), std::move(state),
        [snapshots = snapshots_](std::string_view, const std::string& payload) {
          snapshots->record(payload);
        },
        std::move(launcher_executable));
  }

  std::filesystem::path game() const { return root_ / "game"; }
  std::filesystem::path data() const { return root_ / "data"; }
  // Only the path is computed here; a test must create the file there if it needs one.
  std::filesystem::path executable() const { return game() / "system" / "l2.exe"; }
  // The launch log lives in the data folder, not in the game folder.
  std::filesystem::path log_path() const { return data() / "launcher-launch.log"; }

  // The messages of the launch log, without their time and process id.
  std::vector<std::string> log_messages() const { return launch_log_messages(log_path()); }

  std::string status() const {
    // Reads the status through the state's with() accessor rather than by touching the field
    // directly.
    return context_->state.with([](const LauncherState& state) { return state.status; });
  }

  // Waits (a bound against a hang) until the status reads `expected`.
  bool wait_for_status(const std::string& expected) const {
    // Uses the real clock and real sleeps, not the virtual clock. Waiting here does not move the
    // watch's time.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (status() == expected) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Declared first, so it is destroyed last, after the context has let go of the folders inside
  // it.
  TempFolder root_;
  std::shared_ptr<Snapshots> snapshots_;
  std::shared_ptr<FakeWindowsPlatform> platform_;
  std::shared_ptr<LauncherContext> context_;
};

}  // namespace launcher::testing
