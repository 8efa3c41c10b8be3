/*
 * Handles the page's launcher-update request. It takes the update lock without waiting and checks
 * the state before and after locking the executable folder. It then marks the update begun and
 * installs it. On failure the error is logged, the state is restored with the ready flag from
 * before, and the status shows why.
 */
#include "commands/launcher_update_command.hpp"

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "commands/task_commands.hpp"
#include "launch/launch_log.hpp"
#include "support/try.hpp"

namespace launcher::inline commands {

CommandResult launcher_download_update(const std::shared_ptr<LauncherContext>& context,
                                       const ExitLauncher& exit_launcher,
                                       const LauncherInstallOptions& options) {
  // Not waiting: the lock held means a game job runs, so the press is refused at once.
  auto held = context->update_lock.try_lock();
  if (!held) return std::unexpected(std::string("Wait for the game update to finish first."));
  const auto refusal = [](const LauncherState& state) -> std::optional<std::string> {
    if (state.syncing || state.updating_launcher) {
      return std::string(kWaitForTheCurrentUpdate);
    }
    if (!state.launcher_update) return "No launcher update is available.";
    return std::nullopt;
  };
  // Asked once before the folder is locked, so that a refused press leaves
  // not even a lock file behind, and again as the update is taken on.
  if (auto refused = context->state.with(refusal)) return std::unexpected(std::move(*refused));
  const auto folder = lock_executable_folder(*context);
  // An empty result means the folder is locked by another launcher or an earlier helper.
  if (!folder) return std::unexpected(std::string(kOtherUpdateInFolder));
  struct Accepted {
    LauncherUpdate update;
    bool ready = false;
  };
  LAUNCHER_ASSIGN_OR_RETURN(
      const auto accepted,
      context->state.with([&](LauncherState& state) -> std::expected<Accepted, std::string> {
        if (auto refused = refusal(state)) return std::unexpected(std::move(*refused));
        // The ready flag is kept so a failed install can restore the page to it.
        Accepted taken{.update = *state.launcher_update, .ready = state.ready};
        state.begin_launcher_update();
        return taken;
      }));
  update_state(*context,
               [](LauncherState& state) { state.status = "Downloading updater update..."; });

  auto installed =
      install_launcher_update(*context, accepted.update, *folder, exit_launcher, options);
  // Success answers null as the launcher ends for its replacement.
  if (installed) return kJsonNull;
  append_launch_log(context->app_data_dir, "Launcher self-update failed: " + installed.error());
  update_state(*context, [&](LauncherState& state) {
    state.end_launcher_update_failed(accepted.ready);
    state.status = "Updater update failed: " + installed.error();
  });
  return std::unexpected(installed.error());
}

}  // namespace launcher::inline commands
