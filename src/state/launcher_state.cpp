#include "state/launcher_state.hpp"

#include "state/state_snapshot.hpp"

namespace launcher {

std::shared_ptr<LauncherContext> launcher_context(shell::App& app) {
  return app.managed_state().get<LauncherContext>();
}

void update_state(shell::App& app, LauncherContext& context,
                  const std::function<void(LauncherState&)>& change) {
  context.state.with([&](LauncherState& state) { change(state); });
  emit_state_update(app, context);
}

}  // namespace launcher
