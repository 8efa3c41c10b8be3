#include "commands/immediate_commands.hpp"

#include "state/state_snapshot.hpp"

namespace launcher {
namespace {

std::unexpected<std::string> no_calling_window() {
  return std::unexpected(std::string("the command was not called from a window"));
}

}  // namespace

std::string launcher_get_state(LauncherContext& context) {
  return snapshot_to_json(snapshot_state(context));
}

void launcher_stop_sync(shell::App& app, LauncherContext& context) {
  // Copy the token out first: the state lock is never taken while the
  // sync_control lock is held.
  const std::optional<runtime::CancellationToken> token =
      context.sync_control.with([](const SyncControl& control) { return control.cancel_token; });
  if (!token) return;
  token->cancel();
  update_state(app, context, [](LauncherState& state) {
    if (state.syncing) state.status = "Stopping...";
  });
}

CommandResult launcher_minimize(shell::App& app, const std::optional<std::string>& window) {
  if (!window) return no_calling_window();
  (void)app.minimize_window(*window);
  return kJsonNull;
}

CommandResult launcher_close(shell::App& app, const std::optional<std::string>& window) {
  if (!window) return no_calling_window();
  (void)app.close_window(*window);
  return kJsonNull;
}

}  // namespace launcher
