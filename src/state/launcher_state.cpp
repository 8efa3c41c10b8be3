#include "state/launcher_state.hpp"

#include "state/state_snapshot.hpp"

namespace launcher::inline state {

void update_state(LauncherContext& context, const std::function<void(LauncherState&)>& change) {
  context.state.with([&](LauncherState& state) { change(state); });
  emit_state_update(context);
}

}  // namespace launcher::inline state
