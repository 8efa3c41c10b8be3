#pragma once

#include <memory>

#include "platform/launch_platform.hpp"
#include "state/command_result.hpp"
#include "state/launcher_state.hpp"

namespace launcher::inline commands {

// The page's Play: refuses while the folder is not ready, otherwise starts
// the game on the blocking pool and answers once its process exists or its
// start has failed. A failed start is also put in the status line; the
// refusal is only answered and logged, and leaves the status as it is.
[[nodiscard]] CommandResult launcher_play(
    const std::shared_ptr<LauncherContext>& context,
    const std::shared_ptr<platform::LaunchPlatform>& platform = platform::native_launch_platform());

}  // namespace launcher::inline commands
