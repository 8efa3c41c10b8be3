#include "commands/task_commands.hpp"

#include <fmt/format.h>

namespace launcher {
namespace {

// The launcher answers these honestly until their work is built.
std::unexpected<std::string> not_available_yet(std::string_view what) {
  return std::unexpected(fmt::format("{} is not available yet.", what));
}

}  // namespace

CommandResult launcher_full_check(const shell::AppHandle&,
                                  const std::shared_ptr<LauncherContext>&) {
  return not_available_yet("Checking the game files");
}

CommandResult launcher_select_realm(const shell::AppHandle&,
                                    const std::shared_ptr<LauncherContext>&, const std::string&) {
  return not_available_yet("Changing the server");
}

CommandResult launcher_choose_install_dir(const shell::AppHandle&,
                                          const std::shared_ptr<LauncherContext>&) {
  return not_available_yet("Choosing the game folder");
}

CommandResult launcher_apply_modifications(const shell::AppHandle&,
                                           const std::shared_ptr<LauncherContext>&,
                                           const std::map<std::string, std::string>&) {
  return not_available_yet("Customizing the client");
}

CommandResult launcher_play(const shell::AppHandle&, const std::shared_ptr<LauncherContext>&) {
  return not_available_yet("Starting the game");
}

CommandResult launcher_download_update(const shell::AppHandle&,
                                       const std::shared_ptr<LauncherContext>&) {
  return not_available_yet("Updating the launcher");
}

}  // namespace launcher
