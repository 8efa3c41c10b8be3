#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/turn_order.hpp"
#include "state/command_result.hpp"
#include "state/launcher_state.hpp"

namespace launcher::inline commands {

// The refusal of a command that changes the game folder while a job (or the
// launcher's own update) holds it.
inline constexpr std::string_view kWaitForTheCurrentUpdate =
    "Wait for the current update to finish first.";

// The commands that run as tasks; each answers when its work has ended.
// Those given a turn take it in the context's choice order when the page's
// message arrives, and take effect in that turn.
[[nodiscard]] CommandResult launcher_full_check(const std::shared_ptr<LauncherContext>& context,
                                                const runtime::TurnOrder::Turn& turn);
[[nodiscard]] CommandResult launcher_select_realm(const std::shared_ptr<LauncherContext>& context,
                                                  const std::string& realm_id,
                                                  const runtime::TurnOrder::Turn& turn);
// Shows the folder picker with a title, open on a start folder when one is
// given, and waits for the player: the chosen folder, or nothing when
// cancelled.
using FolderPicker = std::function<std::expected<std::optional<std::filesystem::path>, std::string>(
    std::string_view title, const std::optional<std::filesystem::path>& start_folder)>;

[[nodiscard]] CommandResult launcher_choose_install_dir(
    const std::shared_ptr<LauncherContext>& context, const FolderPicker& pick_folder);
[[nodiscard]] CommandResult launcher_apply_modifications(
    const std::shared_ptr<LauncherContext>& context,
    const std::map<std::string, std::string>& selections, const runtime::TurnOrder::Turn& turn);

}  // namespace launcher::inline commands
