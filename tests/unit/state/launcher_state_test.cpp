#include "state/launcher_state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <vector>

namespace {

using launcher::state::JobPhase;
using launcher::state::LauncherState;

// The phase's rules: `ready` only while not `syncing`; `updating_launcher`
// implies `syncing`.
void expect_rules_hold(const LauncherState& state) {
  EXPECT_FALSE(state.ready && state.syncing);
  EXPECT_TRUE(!state.updating_launcher || state.syncing);
}

struct TakeBackCase {
  std::string_view name;
  // What happened between the choice's start (idle, not ready) and its
  // failed save.
  std::function<void(LauncherState&)> meanwhile;
  JobPhase after;
  bool updating_launcher = false;
};

// A choice begins a job from an idle folder, then its save fails: the phase
// goes back unless something else has set it since.
TEST(LauncherStateTest, AFailedChoiceTakesBackOnlyThePhaseItSetItself) {
  const std::vector<TakeBackCase> cases = {
      {.name = "nothing since", .meanwhile = [](LauncherState&) {}, .after = {}},
      {.name = "a job ended ready",
       .meanwhile = [](LauncherState& state) { state.end_job_ready(); },
       .after = {.ready = true, .syncing = false}},
      {.name = "the launcher's own update began after a job ended",
       .meanwhile =
           [](LauncherState& state) {
             state.end_job_ready();
             state.begin_launcher_update();
           },
       .after = {.ready = false, .syncing = true},
       .updating_launcher = true},
  };
  for (const TakeBackCase& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherState state;
    state.end_job_unready();
    const JobPhase before = state.phase();
    state.begin_job();
    c.meanwhile(state);
    state.take_back_job(before);
    EXPECT_EQ(state.phase(), c.after);
    EXPECT_EQ(state.updating_launcher, c.updating_launcher);
    expect_rules_hold(state);
  }
}

TEST(LauncherStateTest, AFailedLauncherUpdateGivesBackTheReadinessItFound) {
  for (const bool ready_before : {false, true}) {
    LauncherState state;
    state.begin_launcher_update();
    expect_rules_hold(state);
    state.end_launcher_update_failed(ready_before);
    EXPECT_EQ(state.phase(), (JobPhase{.ready = ready_before, .syncing = false}));
    EXPECT_FALSE(state.updating_launcher);
  }
}

}  // namespace
