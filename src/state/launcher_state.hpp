#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/launcher_config.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/guarded.hpp"
#include "runtime/turn_order.hpp"
#include "runtime/update_lock.hpp"
#include "state/publisher.hpp"
#include "state/state_file_writer.hpp"
#include "support/file_identity.hpp"
#include "support/uint128.hpp"

namespace launcher::inline state {

struct Progress {
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
  bool operator==(const Progress&) const = default;
};

struct DownloadProgress {
  std::string file;  // the client-relative install path being fetched
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_per_second = 0;
  bool operator==(const DownloadProgress&) const = default;
};

struct LastSync {
  std::uint64_t critical_checked = 0;
  std::uint64_t normal_checked = 0;
  uint128 completed_at = 0;  // milliseconds since 1970-01-01 UTC
  bool operator==(const LastSync&) const = default;
};

struct LauncherUpdate {
  std::string version;
  std::string url;
  std::optional<std::string> sha256;
  bool operator==(const LauncherUpdate&) const = default;
};

// Group to chosen option; ordered by the bytes of the keys, which is the order
// they are written in.
using ModificationMap = std::map<std::string, std::string>;
using ModificationSelections = std::map<std::string, ModificationMap>;
using AvailableModifications = std::map<std::string, std::vector<std::string>>;

// Whether the game folder is ready for Play, and whether a job holds it: what
// a choice that is taken back restores.
struct JobPhase {
  bool ready = false;
  bool syncing = false;
  bool operator==(const JobPhase&) const = default;
};

// Everything that changes while the launcher runs.
//
// The phase (`ready`, `syncing`, `updating_launcher`) changes through the
// transitions below and nowhere else, so that its rules hold at every write:
// `ready` only while `syncing` is false; `updating_launcher` implies
// `syncing` and not `ready`.
struct LauncherState {
  JobPhase phase() const { return {.ready = ready, .syncing = syncing}; }
  // A job begins, or a choice that asks for one changes the state first: the
  // folder is no longer ready until a job says so.
  void begin_job();
  // The job ended with the folder in line with the manifest.
  void end_job_ready();
  // The job failed or was cancelled, or no job is going to run.
  void end_job_unready();
  // A choice that began a job from `before` could not be saved, and no job
  // has been asked for since: the phase returns to `before`, unless a job
  // has ended meanwhile and set it itself, or the launcher's own update has
  // begun since.
  void take_back_job(const JobPhase& before);
  // The launcher's own update begins; it holds the game folder like a job.
  void begin_launcher_update();
  // The launcher's own update failed: no job runs, and the folder is as
  // ready as it was when the update began.
  void end_launcher_update_failed(bool ready_before);

  bool updating_launcher = false;
  bool launcher_up_to_date = false;
  std::optional<LauncherUpdate> launcher_update;
  std::optional<std::string> launcher_update_error;
  std::string selected_realm = "seasonal";
  std::optional<std::filesystem::path> install_dir;
  std::string status = "Starting...";
  std::optional<Progress> progress;
  std::optional<Progress> operation;
  std::optional<DownloadProgress> download;
  std::optional<LastSync> last_sync;
  bool ready = false;
  bool syncing = true;
  ModificationMap modifications;                   // of the current game folder
  AvailableModifications available_modifications;  // offered by the last manifest
  ModificationSelections modification_selections;  // every folder's, by install_dir_key
};

struct SyncControl {
  std::uint64_t job_generation = 0;
  // The newest job's token; once the first job has started one is always here.
  std::optional<runtime::CancellationToken> cancel_token;
};

// Keeps the page's snapshots in the order they were taken. Two threads that
// each copy the state and then send it could otherwise deliver the older copy
// last, and the page would show it (a finished job as still checking, say)
// until the next change.
struct BroadcastOrder {
  std::mutex sending;
  std::uint64_t taken = 0;  // counted under the state lock
  std::uint64_t sent = 0;   // under `sending`: the newest snapshot sent so far
};

// Appends one line to the launch log.
using LaunchLogWriter = std::function<void(std::string_view message)>;

// The one shared object of the running launcher.
struct LauncherContext {
  LauncherContext(LauncherConfig config_in, std::filesystem::path app_data_dir_in,
                  LauncherState initial_state, Publisher publisher_in = {},
                  std::optional<std::filesystem::path> launcher_executable_in = std::nullopt,
                  LaunchLogWriter launch_log_in = {})
      : config(std::move(config_in)),
        app_data_dir(std::move(app_data_dir_in)),
        launcher_executable(std::move(launcher_executable_in)),
        launcher_executable_identity(launcher_executable ? file_identity(*launcher_executable)
                                                         : std::nullopt),
        publisher(std::move(publisher_in)),
        launch_log(std::move(launch_log_in)),
        state(std::move(initial_state)) {}

  const LauncherConfig config;
  const std::filesystem::path app_data_dir;
  // The launcher's own executable as its environment names it; none when the
  // system cannot tell.
  const std::optional<std::filesystem::path> launcher_executable;
  // The file that stood there when the launcher started: the one it runs
  // from, which an update of its own replaces and keeps as the backup.
  const std::optional<FileIdentity> launcher_executable_identity;
  // Every snapshot the page is sent goes out through here; empty, nothing is
  // sent.
  const Publisher publisher;
  // The launch log for the layers below the one that writes it (the sync
  // job notes there what it let pass); empty, such lines go nowhere.
  const LaunchLogWriter launch_log;
  BroadcastOrder broadcast_order;
  Guarded<LauncherState> state;
  // Every save of `state` to launcher-state.json goes through here.
  StateFileWriter state_file;
  Guarded<SyncControl> sync_control;
  runtime::UpdateLock update_lock;
  // The player's choices (realm, folder, customisation) and the other callers
  // of a synchronisation each change the state and ask for their job in one
  // turn of this order, so the newest job is always the one for what the
  // state shows, and choices take effect in the order the page sent them.
  runtime::TurnOrder choice_order;
};

// Applies one change under the state lock, then broadcasts the new snapshot.
void update_state(LauncherContext& context, const std::function<void(LauncherState&)>& change);

}  // namespace launcher::inline state
