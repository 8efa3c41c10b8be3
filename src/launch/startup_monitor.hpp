#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/launch_platform.hpp"
#include "platform/launched_process.hpp"
#include "state/launcher_state.hpp"

namespace launcher::inline launch {

inline constexpr std::chrono::milliseconds kStartupPollInterval{250};
inline constexpr std::string_view kCleanLaunchStatus = "Game launch completed.";

// What the watch hands over from the game start.
struct StartupWatch {
  platform::LaunchedProcess process;
  std::uint32_t pid = 0;
  std::string start_text;  // exactly the status the game start wrote
};

// Watches a started game for its first 15 seconds: polls it at once and
// then every 250 ms, logs the outcome, puts it in the status line while the
// status still reads the start text, and always broadcasts. Blocks for the
// whole watch; the game itself is never waited for beyond it.
void monitor_game_startup(StartupWatch watch, const std::shared_ptr<LauncherContext>& context,
                          platform::LaunchPlatform& platform);

// "{signed} / 0x{HEX}{gloss}" for an exit status.
std::string exit_code_text(const platform::ExitStatus& status,
                           const platform::LaunchPlatform& platform);

// Elapsed time as seconds in single precision with one decimal: "1.2".
std::string elapsed_seconds_text(std::chrono::nanoseconds elapsed);

}  // namespace launcher::inline launch
