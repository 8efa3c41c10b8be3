#pragma once

#include <memory>

#include "state/launcher_state.hpp"

namespace launcher::inline commands {

// The check of the game folder that runs once at start.
void startup_sync(const std::shared_ptr<LauncherContext>& context);

}  // namespace launcher::inline commands
