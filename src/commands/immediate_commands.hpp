#pragma once

#include <optional>
#include <string>

#include "commands/command_result.hpp"
#include "shell/app.hpp"
#include "state/launcher_state.hpp"

namespace launcher {

// The commands answered at once on the main thread. None of them waits for
// the update lock, so they answer even while a job holds it.

// The snapshot as JSON.
std::string launcher_get_state(LauncherContext& context);

// Cancels the newest job, if one has started; says "Stopping..." while syncing.
void launcher_stop_sync(shell::App& app, LauncherContext& context);

// Minimise or close the calling window; the shell's own failures are ignored.
// Error: the call came from a page without a window.
CommandResult launcher_minimize(shell::App& app, const std::optional<std::string>& window);
CommandResult launcher_close(shell::App& app, const std::optional<std::string>& window);

}  // namespace launcher
