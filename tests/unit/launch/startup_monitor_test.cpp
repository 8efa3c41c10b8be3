/*
 * Runs monitor_game_startup against a scripted process and checks what one watch leaves behind: a
 * single log line, the status text, one snapshot, and how many polls and sleeps it made. Each
 * parameter case sets when the fake process exits (or that it never does), its exit code or a poll
 * error, and the expected outcome. with_log fills the outcome's "{log}" placeholder with the
 * fixture's log path. A second test shows that only a status still equal to the start text is
 * replaced. A last one checks how elapsed_seconds_text rounds.
 */
#include "launch/startup_monitor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "launch_fixture.hpp"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedProcess;

// The status each parameterised watch starts from; the watch is handed the same text, so its
// outcome may replace it.
constexpr std::string_view kStartText = "Game process started (PID 4242); checking startup...";

struct WatchCase {
  std::string name;
  std::optional<std::chrono::milliseconds> exits_at;  // none: still running at the limit
  std::uint32_t code = 0;
  std::optional<std::string> poll_error;
  std::string outcome;  // "{log}" stands for the log's path
  std::string status;   // the status afterwards; "{outcome}" for the outcome text
  // Expected polls of the process, counting the first one made before any sleep.
  int polls = 0;
};

// Lets gtest print a failing parameter as its case name.
void PrintTo(const WatchCase& c, std::ostream* os) {
  *os << c.name;
}

// Replaces every "{log}" in the expected text with the log path, since that path comes from the
// fixture at run time.
std::string with_log(std::string text, const std::string& log) {
  for (auto at = text.find("{log}"); at != std::string::npos; at = text.find("{log}")) {
    text.replace(at, 5, log);
  }
  return text;
}

class StartupMonitorTest : public testing::LaunchTest,
                           public ::testing::WithParamInterface<WatchCase> {};

TEST_P(StartupMonitorTest, ReportsTheOutcomeInTheLogAndTheStatus) {
  const WatchCase& c = GetParam();
  make_context();
  context_->state.with([](LauncherState& state) { state.status = std::string(kStartText); });
  auto script = std::make_shared<ScriptedProcess>();
  script->exits_at = c.exits_at;
  script->status = platform::ExitStatus{c.code, std::nullopt};
  script->poll_error = c.poll_error;

  monitor_game_startup({platform_->make(script, platform::LaunchedProcess::Kind::spawned), 4242,
                        std::string(kStartText)},
                       context_, *platform_);

  const std::string outcome = with_log(c.outcome, log_path().string());
  EXPECT_EQ(log_messages(), std::vector<std::string>{outcome});
  EXPECT_EQ(status(), c.status == "{outcome}" ? outcome : c.status);
  EXPECT_EQ(snapshots_->count(), 1U);
  EXPECT_EQ(script->polls, c.polls);
  // The first poll comes at once; every later one a poll interval after
  // (each sleep lasting 300 ms on the watch's clock).
  EXPECT_EQ(platform_->sleeps.size(), static_cast<std::size_t>(c.polls - 1));
  // Polls minus one sleeps, each asked for as 250 ms: MissingDll polls at 0, 0.3, 0.6, 0.9 and 1.2
  // s, five polls with four sleeps between them.
  for (const auto slept : platform_->sleeps) EXPECT_EQ(slept, 250ms);
}

// Traced on the 300 ms steps: an exit at 500 ms is first seen at the third poll (0, 300, 600 ms),
// hence 0.6s, and one at 250 ms is seen at 300 ms, hence 0.3s. A process still running is polled
// at 0 through 15000 ms, 51 times, and one exiting at 14.7 s is caught by the 50th poll. Codes
// appear signed and as hex, so 0xC0000135 reads -1073741515.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, StartupMonitorTest,
    ::testing::Values(
        WatchCase{"CleanExitAtOnce", 0ms, 0, std::nullopt,
                  "Game process exited after 0.0s (PID 4242), code 0 / 0x00000000. Clean exit; "
                  "the process may have handed off to another process.",
                  "Game launch completed.", 1},
        WatchCase{"MissingDll", 1200ms, 0xC0000135, std::nullopt,
                  "Game process exited after 1.2s (PID 4242), code -1073741515 / 0xC0000135 (a "
                  "required DLL could not be found). Try system/l2.exe directly. Log: {log}",
                  "{outcome}", 5},
        WatchCase{"AccessViolation", 500ms, 0xC0000005, std::nullopt,
                  "Game process exited after 0.6s (PID 4242), code -1073741819 / 0xC0000005 "
                  "(access violation). Try system/l2.exe directly. Log: {log}",
                  "{outcome}", 3},
        WatchCase{"BadImage", 250ms, 0xC000007B, std::nullopt,
                  "Game process exited after 0.3s (PID 4242), code -1073741701 / 0xC000007B "
                  "(invalid executable/DLL format). Try system/l2.exe directly. Log: {log}",
                  "{outcome}", 2},
        WatchCase{"ExitCodeOne", 0ms, 1, std::nullopt,
                  "Game process exited after 0.0s (PID 4242), code 1 / 0x00000001. Try "
                  "system/l2.exe directly. Log: {log}",
                  "{outcome}", 1},
        // The last poll before the limit still sees the exit.
        WatchCase{"ExitJustBeforeTheLimit", 14700ms, 2, std::nullopt,
                  "Game process exited after 14.7s (PID 4242), code 2 / 0x00000002. Try "
                  "system/l2.exe directly. Log: {log}",
                  "{outcome}", 50},
        WatchCase{"StillRunning", std::nullopt, 0, std::nullopt,
                  "Game process is still running after 15s (PID 4242).", "{outcome}", 51},
        WatchCase{"PollFails", std::nullopt, 0, "Access is denied. (os error 5)",
                  "Cannot check game process (PID 4242): Access is denied. (os error 5). Log: "
                  "{log}",
                  "{outcome}", 1}),
    [](const ::testing::TestParamInfo<WatchCase>& tested) { return tested.param.name; });

TEST_F(StartupMonitorTest, AStatusChangedDuringTheWatchStaysAndThePageStillHearsOfIt) {
  make_context();
  // A status other than the start text, as if something else changed it while the watch ran.
  context_->state.with([](LauncherState& state) { state.status = "Fetching files.xml..."; });
  auto script = std::make_shared<ScriptedProcess>();
  script->exits_at = 0ms;
  script->status = platform::ExitStatus{0, std::nullopt};

  // A later start's text shields it as well: only the exact text is replaced.
  for (const std::string& start_text :
       {std::string(kStartText),
        std::string("Game process started (PID 1); checking startup...")}) {
    monitor_game_startup(
        {platform_->make(script, platform::LaunchedProcess::Kind::spawned), 4242, start_text},
        context_, *platform_);
  }

  // Neither watch replaced it, yet each took a snapshot and wrote its log line.
  EXPECT_EQ(status(), "Fetching files.xml...");
  EXPECT_EQ(snapshots_->count(), 2U);
  EXPECT_EQ(log_messages().size(), 2U);
}

// Tenths are rounded, not cut: 49 ms gives 0.0 and 14.96 s gives 15.0, while 3.333 s gives 3.3.
TEST(ElapsedSecondsText, OneDecimalOfSinglePrecisionSeconds) {
  const std::pair<std::chrono::nanoseconds, std::string_view> cases[] = {
      {0ns, "0.0"},       {49ms, "0.0"}, {1200ms, "1.2"}, {1'249'999'999ns, "1.2"},
      {14'960ms, "15.0"}, {15s, "15.0"}, {100ms, "0.1"},  {3'333'333'333ns, "3.3"},
  };
  for (const auto& [elapsed, text] : cases) {
    EXPECT_EQ(elapsed_seconds_text(elapsed), text) << elapsed.count();
  }
}

}  // namespace
}  // namespace launcher
