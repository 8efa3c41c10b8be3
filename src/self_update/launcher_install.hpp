#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "platform/launched_process.hpp"
#include "self_update/update_folder_lock.hpp"
#include "state/launcher_state.hpp"

namespace launcher::inline self_update {

// A downloaded launcher larger than this is refused.
inline constexpr std::uint64_t kLauncherDownloadLimit = 100ULL * 1024 * 1024;

// Ends the launcher with an exit code, once the helper has taken over.
using ExitLauncher = std::function<void(int code)>;

struct LauncherInstallOptions {
  std::chrono::milliseconds download_time_limit{180'000};
  int handshake_attempts = 100;
  std::chrono::milliseconds handshake_pause{100};
};

// The executable's folder as an update of the launcher holds it.
struct ExecutableFolderLock {
  // None where the folder is unknown, and the install then fails before it
  // would matter; or where it could not be locked.
  std::optional<UpdateFolderLock> lock;
  // Why the folder could not be locked: the operating system's text.
  std::optional<std::string> failure;
};

// Locks the folder of the running launcher's executable for its update,
// without waiting. Error: another update holds it.
[[nodiscard]] std::expected<ExecutableFolderLock, UpdateFolderBusy> lock_executable_folder(
    const LauncherContext& context);

// Downloads the new launcher beside the running one, checks it, hands it to
// the update helper and, once the helper is ready, commits the hand-over and
// ends the launcher through `exit_launcher`. The caller's lock on the
// executable's folder goes to the helper with it; a folder that could not be
// locked fails the install before anything is written. Error: the sentence
// for the player.
[[nodiscard]] std::expected<void, std::string> install_launcher_update(
    LauncherContext& context, const LauncherUpdate& update, const ExecutableFolderLock& folder,
    const ExitLauncher& exit_launcher, const LauncherInstallOptions& options = {});

// "exit code: N" as the install reports a helper that ended too early: the
// code in decimal, or in hexadecimal when its highest bit is set.
std::string helper_exit_text(const platform::ExitStatus& status);

}  // namespace launcher::inline self_update
