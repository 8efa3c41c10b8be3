#include "commands/startup_sync.hpp"

namespace launcher {

// The game-file synchronisation is not built yet. Until it is, the start-up
// check ends the way a failed synchronisation ends, so that the page leaves
// "Starting..." and says why nothing was checked.
void startup_sync(const shell::AppHandle& app, const std::shared_ptr<LauncherContext>& context) {
  update_state(*app, *context, [](LauncherState& state) {
    state.ready = false;
    state.syncing = false;
    state.status = "Update failed: Game file synchronisation is not available yet.";
  });
}

}  // namespace launcher
