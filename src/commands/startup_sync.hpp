#pragma once

#include <memory>

#include "shell/app.hpp"
#include "state/launcher_state.hpp"

namespace launcher {

// The check of the game folder that runs once at start.
void startup_sync(const shell::AppHandle& app, const std::shared_ptr<LauncherContext>& context);

}  // namespace launcher
