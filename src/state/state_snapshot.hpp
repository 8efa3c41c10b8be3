#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "state/launcher_state.hpp"

namespace launcher::inline state {

struct RealmSummary {
  std::string id;
  std::string label;
  std::string info_url;
};

// The page's single view of the launcher: a copy of the state, the parts of
// the configuration the page shows, and the derived "ready".
struct StateSnapshot {
  bool updating_launcher = false;
  std::optional<LauncherUpdate> launcher_update;
  bool launcher_up_to_date = false;
  std::optional<std::string> launcher_update_error;
  std::string selected_realm;
  std::optional<std::string> install_dir;
  std::string status;
  std::optional<Progress> progress;
  std::optional<Progress> operation;
  std::optional<DownloadProgress> download;
  std::optional<LastSync> last_sync;
  bool ready = false;
  bool syncing = false;
  std::string home_page;
  std::vector<RealmSummary> realms;
  ModificationMap modifications;
  AvailableModifications available_modifications;
};

// Whether the folder holds the game's executable "system/l2.exe", its names in
// any case of their ASCII letters: something that is not a directory, links
// followed. Anything unreadable counts as absent.
bool game_executable_present(const std::filesystem::path& install_dir);

// The snapshot of a state no other thread reaches (a copy, a test's own);
// it looks for the executable.
StateSnapshot build_state_snapshot(const LauncherState& state, const LauncherConfig& config);

// Takes the state lock itself, only to copy the fields: the executable is
// looked for after the lock is released.
StateSnapshot snapshot_state(LauncherContext& context);

// Appends the snapshot's compact JSON to `buffer`.
void serialize_state_snapshot(const StateSnapshot& snapshot, std::string& buffer);
std::string snapshot_to_json(const StateSnapshot& snapshot);

inline constexpr std::string_view kStateEvent = "launcher:update";

// Builds a snapshot under the state lock and, after releasing it, sends it to
// the page as "launcher:update" through the context's publisher. Never call it with the state lock
// held.
void emit_state_update(LauncherContext& context);

}  // namespace launcher::inline state
