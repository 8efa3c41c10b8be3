/*
 * Implements the commands that answer at once: the state snapshot as JSON, cancelling the current
 * sync, and minimising or closing the calling window through a supplied action. The window
 * commands return an error when no calling window label is given, and JSON null otherwise.
 */
#include "commands/immediate_commands.hpp"

#include "state/state_snapshot.hpp"

namespace launcher::inline commands {
namespace {

std::unexpected<std::string> no_calling_window() {
  return std::unexpected(std::string("the command was not called from a window"));
}

}  // namespace

std::string launcher_get_state(LauncherContext& context) {
  return snapshot_to_json(snapshot_state(context));
}

void launcher_stop_sync(LauncherContext& context) {
  // Copy the token out first: the state lock is never taken while the
  // sync_control lock is held.
  const std::optional<runtime::CancellationToken> token =
      context.sync_control.with([](const SyncControl& control) { return control.cancel_token; });
  // No token means no job has started, so the status is left as it is.
  if (!token) return;
  token->cancel();
  update_state(context, [](LauncherState& state) {
    // Only a running sync gets the stopping message; a finished job's status stays.
    if (state.syncing) state.status = "Stopping...";
  });
}

CommandResult launcher_minimize(const WindowAction& minimize,
                                const std::optional<std::string>& window) {
  if (!window) return no_calling_window();
  minimize(*window);
  return kJsonNull;
}

CommandResult launcher_close(const WindowAction& close, const std::optional<std::string>& window) {
  if (!window) return no_calling_window();
  close(*window);
  return kJsonNull;
}

}  // namespace launcher::inline commands
