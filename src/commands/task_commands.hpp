#pragma once

#include <map>
#include <memory>
#include <string>

#include "commands/command_result.hpp"
#include "shell/app.hpp"
#include "state/launcher_state.hpp"

namespace launcher {

// The commands that run as tasks; each answers when its work has ended.
CommandResult launcher_full_check(const shell::AppHandle& app,
                                  const std::shared_ptr<LauncherContext>& context);
CommandResult launcher_select_realm(const shell::AppHandle& app,
                                    const std::shared_ptr<LauncherContext>& context,
                                    const std::string& realm_id);
CommandResult launcher_choose_install_dir(const shell::AppHandle& app,
                                          const std::shared_ptr<LauncherContext>& context);
CommandResult launcher_apply_modifications(const shell::AppHandle& app,
                                           const std::shared_ptr<LauncherContext>& context,
                                           const std::map<std::string, std::string>& selections);

}  // namespace launcher
