#pragma once

#include <memory>
#include <string_view>

#include "self_update/launcher_install.hpp"
#include "state/command_result.hpp"
#include "state/launcher_state.hpp"

namespace launcher::inline commands {

// The refusal while another launcher updates the executable's folder, or the
// helper of an earlier update of it still runs.
inline constexpr std::string_view kOtherUpdateInFolder =
    "Wait for the other launcher update in this folder to finish first.";

// The page's update button: refuses while the game is being synchronised or
// another update runs (in this launcher or in another one on the same
// executable folder), otherwise installs the offered launcher. Answers null
// once the launcher is ending for its replacement; an install that fails
// leaves the running launcher as it was and shows why.
[[nodiscard]] CommandResult launcher_download_update(
    const std::shared_ptr<LauncherContext>& context, const ExitLauncher& exit_launcher,
    const LauncherInstallOptions& options = {});

}  // namespace launcher::inline commands
