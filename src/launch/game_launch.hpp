#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/launch_platform.hpp"
#include "state/launcher_state.hpp"

namespace launcher::inline launch {

// Starts the game on the blocking pool and returns once its process exists
// or its start has failed. A failure is put in the launch log and the status
// line, with the log's path for the player. Error: that sentence.
[[nodiscard]] std::expected<void, std::string> launch_game(
    const std::shared_ptr<LauncherContext>& context,
    const std::shared_ptr<platform::LaunchPlatform>& platform);

// The game start itself: logs every step, starts "system/l2.exe" of the game
// folder detached with the realm's arguments (elevated where the platform
// asks for it) and hands the process to the start-up watch, which runs on
// without being waited for. Blocking. Error: the sentence for the player.
[[nodiscard]] std::expected<void, std::string> launch_game_blocking(
    const std::shared_ptr<LauncherContext>& context,
    const std::shared_ptr<platform::LaunchPlatform>& platform);

// "{error} (OS code {code}). {hint}", the code as Some(n) or None.
std::string start_failure_text(const platform::OsError& error,
                               const platform::LaunchPlatform& platform);

}  // namespace launcher::inline launch
