#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "state/launcher_state.hpp"
#include "state/persisted_state.hpp"

namespace launcher::inline app {

// What the start-up hook takes from its surroundings. The launcher itself
// runs on default_environment(); the headless driver gives its own
// configuration text and executable folder.
struct LauncherEnvironment {
  std::string config_text;  // read as given: default_environment() gives the compiled-in one
  std::function<std::optional<std::filesystem::path>()> executable_path;
  std::string release_url;  // the launcher's release description
  // Also told every event the page is sent (the demo's window reports what
  // the launcher says through it); empty: only the page.
  Publisher event_tap;
};

LauncherEnvironment default_environment();

// The state the launcher starts from: the stored choices applied to the
// initial state, whether launcher-state.json must be written at once (no
// stored game folder), and whether the start-up synchronisation runs.
struct StartupState {
  LauncherState state;
  bool write_now = false;
  // Not when the launcher's own folder could not be the game folder: the
  // status says why, and nothing is installed until the player chooses one.
  bool sync_now = true;
};

StartupState startup_state(const LauncherConfig& config,
                           const std::optional<PersistedState>& stored,
                           const std::optional<std::filesystem::path>& executable_path);

// The one-time start-up hook: configuration, application data folder, stale
// helper copies, stored choices, the shared context, the hidden window and the
// two background tasks. The broken start-up invariants stop the process;
// the error returned is the window's.
[[nodiscard]] std::expected<void, std::string> setup(const shell::AppHandle& app,
                                                     const LauncherEnvironment& environment);

// The launcher's publisher: the page's events go out through the shell for as
// long as it runs.
Publisher page_publisher(const shell::AppHandle& app);

// The launcher's context from the shell's registry; it is there from the end
// of the start-up hook on.
std::shared_ptr<LauncherContext> launcher_context(shell::App& app);

}  // namespace launcher::inline app
