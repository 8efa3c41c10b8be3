#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "state/command_result.hpp"
#include "state/launcher_state.hpp"

namespace launcher::inline commands {

// The commands that run as tasks; each answers when its work has ended.
[[nodiscard]] CommandResult launcher_full_check(const std::shared_ptr<LauncherContext>& context);
[[nodiscard]] CommandResult launcher_select_realm(const std::shared_ptr<LauncherContext>& context,
                                                  const std::string& realm_id);
// Shows the folder picker with a title and waits for the player: the chosen
// folder, or nothing when cancelled.
using FolderPicker = std::function<std::expected<std::optional<std::filesystem::path>, std::string>(
    std::string_view title)>;

[[nodiscard]] CommandResult launcher_choose_install_dir(
    const std::shared_ptr<LauncherContext>& context, const FolderPicker& pick_folder);
[[nodiscard]] CommandResult launcher_apply_modifications(
    const std::shared_ptr<LauncherContext>& context,
    const std::map<std::string, std::string>& selections);

}  // namespace launcher::inline commands
