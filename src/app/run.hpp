#pragma once

#include <string>
#include <vector>

#include "app/setup.hpp"
#include "shell/app.hpp"

namespace launcher::inline app {

struct RunOptions {
  std::vector<std::string> arguments;  // argument 0 is the program
  shell::Backend* backend = nullptr;   // the desktop shell to build the application with
  LauncherEnvironment environment = default_environment();
};

// The process entry. With "--launcher-update-helper" and a job path it runs
// the update helper and returns; with the switch alone it returns at once.
// Otherwise it builds the application and hands the main thread to the
// shell's event loop, which ends the process itself.
void run(RunOptions options);

}  // namespace launcher::inline app
