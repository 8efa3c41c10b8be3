#pragma once

#include <memory>

#include "shell/app.hpp"
#include "state/launcher_state.hpp"

namespace launcher {

// The background loop that looks for a newer launcher.
void check_launcher_version(const shell::AppHandle& app,
                            const std::shared_ptr<LauncherContext>& context);

}  // namespace launcher
