/*
 * Refuses Play while the state is syncing or not ready, logging the refusal inside the state hold;
 * otherwise it launches the game, returns launch_game's error as is, and answers null on success.
 */
#include "commands/play_command.hpp"

#include <expected>
#include <string>

#include "launch/game_launch.hpp"
#include "launch/launch_log.hpp"
#include "support/try.hpp"

namespace launcher::inline commands {

CommandResult launcher_play(const std::shared_ptr<LauncherContext>& context,
                            const std::shared_ptr<platform::LaunchPlatform>& platform) {
  const bool refused = context->state.with([&](const LauncherState& state) {
    if (!state.syncing && state.ready) return false;
    append_launch_log(context->app_data_dir, "Play refused: client is syncing or not ready");
    return true;
  });
  if (refused)
    return std::unexpected(std::string("Wait for the client update to finish before playing."));
  LAUNCHER_TRY(launch_game(context, platform));
  return kJsonNull;
}

}  // namespace launcher::inline commands
