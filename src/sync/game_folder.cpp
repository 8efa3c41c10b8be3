/*
 * Reads the chosen game folder from the launcher state under its lock.
 */
#include "sync/game_folder.hpp"

namespace launcher::inline sync {

std::optional<std::filesystem::path> current_install_dir(const LauncherContext& context) {
  return context.state.with([](const LauncherState& state) { return state.install_dir; });
}

}  // namespace launcher::inline sync
