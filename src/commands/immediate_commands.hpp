#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "state/command_result.hpp"
#include "state/launcher_state.hpp"

namespace launcher::inline commands {

// The commands answered at once on the main thread. None of them waits for
// the update lock, so they answer even while a job holds it.

// The snapshot as JSON.
std::string launcher_get_state(LauncherContext& context);

// Cancels the newest job, if one has started; says "Stopping..." while syncing.
void launcher_stop_sync(LauncherContext& context);

// Acts on the window with this label; its own failures are ignored.
using WindowAction = std::function<void(std::string_view label)>;

// Minimise or close the calling window. Error: the call came
// from a page without a window.
[[nodiscard]] CommandResult launcher_minimize(const WindowAction& minimize,
                                              const std::optional<std::string>& window);
[[nodiscard]] CommandResult launcher_close(const WindowAction& close,
                                           const std::optional<std::string>& window);

}  // namespace launcher::inline commands
