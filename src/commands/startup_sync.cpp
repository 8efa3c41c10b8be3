#include "commands/startup_sync.hpp"

#include "sync/sync_runner.hpp"

namespace launcher::inline commands {

void startup_sync(const std::shared_ptr<LauncherContext>& context) {
  const std::string realm =
      context->state.with([](const LauncherState& state) { return state.selected_realm; });
  run_sync(context, realm, false);
}

}  // namespace launcher::inline commands
