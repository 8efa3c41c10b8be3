#pragma once

#include "shell/app.hpp"

namespace launcher::inline app {

// The shell's handler of every page command: answers the four immediate
// commands at once and starts the others as tasks that answer when they end.
// False for a name that is not one of the launcher's commands.
bool handle_invoke(const shell::AppHandle& app, shell::Invocation& invocation);

}  // namespace launcher::inline app
