#pragma once

#include <filesystem>
#include <optional>

#include "state/launcher_state.hpp"

namespace launcher::inline sync {

// The game folder as the state holds it now; none until one is chosen. Takes
// the state lock, so it must not be called with that lock held.
std::optional<std::filesystem::path> current_install_dir(const LauncherContext& context);

}  // namespace launcher::inline sync
