/*
 * Tests the commands that answer at once: reading the state as JSON, stopping a sync, and
 * minimizing or closing the calling window. The fixture builds a LauncherContext whose publisher
 * sorts sent events into state broadcasts and anything else, plus a headless shell app that holds
 * labelled windows. Stop tests store tokens in sync_control the way a starting job does and then
 * check that only the newest token is cancelled and the new status is broadcast. Window commands
 * get a WindowAction wrapping one shell call and a label that may be absent.
 */
#include "commands/immediate_commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fakes/temp_folder.hpp"
#include "fakes/test_config.hpp"
#include "runtime/cancellation.hpp"
#include "shell/headless/headless_backend.hpp"
#include "state/state_snapshot.hpp"

namespace launcher {
namespace {

using testing::TempFolder;
using testing::test_config;

shell::WindowOptions window_labelled(std::string label) {
  shell::WindowOptions options;
  options.label = std::move(label);
  return options;
}

// The launcher's context with a publisher that records every payload sent as
// "launcher:update" (and anything else it is sent, to catch strays), and a
// headless shell for the window commands.
class ImmediateCommandsTest : public ::testing::Test {
 protected:
  // The publisher keeps kStateEvent payloads in broadcasts and only the names of any other events,
  // so a test can assert that nothing else was sent.
  ImmediateCommandsTest()
      : context(test_config(), temp.path() / "data", LauncherState{},
                [this](std::string_view name, const std::string& payload) {
                  if (name == kStateEvent) {
                    broadcasts.push_back(payload);
                  } else {
                    other_events.emplace_back(name);
                  }
                }),
        app(std::make_shared<shell::HeadlessApp>(std::vector<shell::Service>{}, "test.launcher",
                                                 shell::HeadlessOptions{})) {}

  // Reads through state.with, the same access path the commands use, instead of touching the state
  // directly.
  std::string status() {
    return context.state.with([](const LauncherState& state) { return state.status; });
  }

  // Puts the state into or out of a sync; the stop cases expect "Stopping..." after a stop while
  // syncing and "Ready" while idle.
  void set_syncing(const bool syncing) {
    context.state.with([&](LauncherState& state) {
      state.syncing = syncing;
      state.status = syncing ? "Checking files..." : "Ready";
    });
  }

  // Mimics a job start: raises job_generation and stores a fresh token. The copy returned must
  // observe a cancel made through the stored token, which is what the stop tests check.
  runtime::CancellationToken store_token() {
    const runtime::CancellationToken token;
    context.sync_control.with([&](SyncControl& control) {
      control.job_generation += 1;
      control.cancel_token = token;
    });
    return token;
  }

  // Must stay declared before context: members are initialised in declaration order, and context's
  // data folder is taken from temp.path().
  const TempFolder temp;
  LauncherContext context;
  std::vector<std::string> broadcasts;
  std::vector<std::string> other_events;
  const std::shared_ptr<shell::HeadlessApp> app;
};

TEST_F(ImmediateCommandsTest, GetStateAnswersWithTheSnapshotJson) {
  context.state.with([](LauncherState& state) {
    state.status = "Ready";
    state.selected_realm = "longterm";
    state.modifications = {{"effects", "low"}};
  });

  // The answer must equal the snapshot JSON built from the same context, and merely reading the
  // state must not broadcast.
  EXPECT_EQ(launcher_get_state(context), snapshot_to_json(snapshot_state(context)));
  EXPECT_TRUE(broadcasts.empty());
}

TEST_F(ImmediateCommandsTest, StopBeforeAnyJobChangesNothing) {
  launcher_stop_sync(context);

  EXPECT_TRUE(broadcasts.empty());
  // "Starting..." is what a fresh LauncherState holds, since nothing in this test set the status.
  EXPECT_EQ(status(), "Starting...");
  // No job ever stored a token, so the stored cancel_token still tests false.
  EXPECT_FALSE(
      context.sync_control.with([](const SyncControl& control) { return control.cancel_token; }));
}

struct StopCase {
  std::string name;
  bool syncing;
  std::string status_after;
};

void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.name;
}

class StopSync : public ImmediateCommandsTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopSync, CancelsTheNewestTokenAndBroadcastsOnce) {
  set_syncing(GetParam().syncing);
  const runtime::CancellationToken older = store_token();
  // The second store replaces the first in sync_control, so a stop can only reach the newest
  // token; the older one must stay live.
  const runtime::CancellationToken newest = store_token();

  launcher_stop_sync(context);

  EXPECT_TRUE(newest.is_cancelled());
  EXPECT_FALSE(older.is_cancelled());
  EXPECT_EQ(status(), GetParam().status_after);
  ASSERT_EQ(broadcasts.size(), 1u);
  EXPECT_EQ(broadcasts[0], launcher_get_state(context));
  // Beyond matching the current state, the broadcast JSON must literally carry the new status
  // text.
  EXPECT_NE(broadcasts[0].find("\"status\":\"" + GetParam().status_after + "\""),
            std::string::npos);
  EXPECT_TRUE(other_events.empty());
}

TEST_P(StopSync, ASecondStopIsHarmless) {
  set_syncing(GetParam().syncing);
  const runtime::CancellationToken token = store_token();

  launcher_stop_sync(context);
  // Only the end state is pinned: the token stays cancelled, the status unchanged, and the last
  // broadcast matches; the number of broadcasts is left open.
  launcher_stop_sync(context);

  EXPECT_TRUE(token.is_cancelled());
  EXPECT_EQ(status(), GetParam().status_after);
  ASSERT_FALSE(broadcasts.empty());
  EXPECT_EQ(broadcasts.back(), launcher_get_state(context));
}

INSTANTIATE_TEST_SUITE_P(Cases, StopSync,
                         ::testing::Values(StopCase{"while_syncing", true, "Stopping..."},
                                           StopCase{"while_idle", false, "Ready"}),
                         [](const ::testing::TestParamInfo<StopCase>& param_info) {
                           return param_info.param.name;
                         });

using WindowCommand = CommandResult (*)(const WindowAction&, const std::optional<std::string>&);

// What the command table hands the window commands: the shell's own calls.
WindowAction minimize_in(shell::App& app) {
  // The shell's result is discarded, so an unknown label never surfaces as an error;
  // IgnoreTheShellsOwnFailure depends on that.
  return [&app](std::string_view label) { (void)app.minimize_window(label); };
}
WindowAction close_in(shell::App& app) {
  return [&app](std::string_view label) { (void)app.close_window(label); };
}

// Pairs a window command with the builder of the shell action it is handed, so one test body
// covers both minimize and close.
struct WindowCommandCase {
  std::string name;
  WindowCommand command;
  WindowAction (*action)(shell::App&);
};

void PrintTo(const WindowCommandCase& c, std::ostream* out) {
  *out << c.name;
}

class WindowCommands : public ImmediateCommandsTest,
                       public ::testing::WithParamInterface<WindowCommandCase> {};

TEST_P(WindowCommands, RefuseACallWithoutAWindow) {
  ASSERT_TRUE(app->create_window(window_labelled("main")));

  // With no calling window label the command must fail with a message and must neither minimize
  // "main" nor request exit.
  const CommandResult result = GetParam().command(GetParam().action(*app), std::nullopt);

  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
  const auto main = app->window("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->minimized);
  EXPECT_FALSE(app->requested_exit());
}

TEST_P(WindowCommands, IgnoreTheShellsOwnFailure) {
  // "gone" names no window; the shell call fails quietly and the command still answers with JSON
  // "null".
  const CommandResult result = GetParam().command(GetParam().action(*app), "gone");

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "null");
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowCommands,
                         ::testing::Values(WindowCommandCase{"minimize", &launcher_minimize,
                                                             &minimize_in},
                                           WindowCommandCase{"close", &launcher_close, &close_in}),
                         [](const ::testing::TestParamInfo<WindowCommandCase>& param_info) {
                           return param_info.param.name;
                         });

TEST_F(ImmediateCommandsTest, MinimizeMinimisesTheCallingWindow) {
  ASSERT_TRUE(app->create_window(window_labelled("main")));
  ASSERT_TRUE(app->create_window(window_labelled("other")));

  const CommandResult result = launcher_minimize(minimize_in(*app), "main");

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "null");
  EXPECT_TRUE(app->window("main")->minimized);
  EXPECT_FALSE(app->window("other")->minimized);
  EXPECT_FALSE(app->requested_exit());
}

TEST_F(ImmediateCommandsTest, ClosingTheOnlyWindowEndsTheApplication) {
  ASSERT_TRUE(app->create_window(window_labelled("main")));

  const CommandResult result = launcher_close(close_in(*app), "main");

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "null");
  EXPECT_FALSE(app->window("main"));
  // Closing the last remaining window requests exit with code 0.
  EXPECT_EQ(app->requested_exit(), 0);
}

TEST_F(ImmediateCommandsTest, ClosingOneOfTwoWindowsKeepsTheApplicationRunning) {
  ASSERT_TRUE(app->create_window(window_labelled("main")));
  ASSERT_TRUE(app->create_window(window_labelled("other")));

  ASSERT_TRUE(launcher_close(close_in(*app), "main"));

  EXPECT_FALSE(app->window("main"));
  EXPECT_TRUE(app->window("other"));
  EXPECT_FALSE(app->requested_exit());
}

}  // namespace
}  // namespace launcher
