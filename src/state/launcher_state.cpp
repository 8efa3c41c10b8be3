/*
 * Implements the phase transitions of LauncherState. Each one writes ready and syncing together,
 * and updating_launcher where it applies. Also holds update_state, the path that applies one
 * change under the lock and then broadcasts it.
 */
#include "state/launcher_state.hpp"

#include "state/state_snapshot.hpp"

namespace launcher::inline state {

void LauncherState::begin_job() {
  ready = false;
  syncing = true;
}

void LauncherState::end_job_ready() {
  ready = true;
  syncing = false;
}

void LauncherState::end_job_unready() {
  ready = false;
  syncing = false;
}

void LauncherState::take_back_job(const JobPhase& before) {
  // The launcher's own update holds the folder now, whatever came before.
  if (!syncing || ready || updating_launcher) return;
  syncing = before.syncing;
  ready = before.ready;
}

void LauncherState::begin_launcher_update() {
  updating_launcher = true;
  begin_job();
}

void LauncherState::end_launcher_update_failed(const bool ready_before) {
  updating_launcher = false;
  syncing = false;
  ready = ready_before;
}

void update_state(LauncherContext& context, const std::function<void(LauncherState&)>& change) {
  context.state.with([&](LauncherState& state) { change(state); });
  // emit_state_update calls state.with itself, so it must run only after this change's call has
  // returned.
  emit_state_update(context);
}

}  // namespace launcher::inline state
