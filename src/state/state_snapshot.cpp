/*
 * Builds the page's view of the launcher state and sends it. A snapshot is made in two steps.
 * copy_state_snapshot copies the fields under the state lock and decides whether ready can hold at
 * all. finish_state_snapshot then runs outside the lock and confirms ready by looking for the game
 * executable on disk. serialize_state_snapshot writes the JSON object the page reads.
 * emit_state_update numbers each copy under the lock and drops a payload older than the last one
 * sent, so the page never moves back to an earlier state.
 */
#include "state/state_snapshot.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <system_error>

#include "config/launcher_version.hpp"
#include "platform/folder_handle.hpp"
#include "state/game_executable.hpp"
#include "support/json_writer.hpp"
#include "support/text.hpp"

namespace launcher::inline state {
namespace {

// Absent text becomes JSON null rather than a missing key, as with every optional writer here, so
// the page always gets every key.
void write_optional_string(JsonWriter& json, const std::optional<std::string>& text) {
  if (text) {
    json.string(*text);
  } else {
    json.null();
  }
}

void write_progress(JsonWriter& json, const std::optional<Progress>& progress) {
  if (!progress) {
    json.null();
    return;
  }
  json.begin_object();
  json.key("completed").number(progress->completed);
  json.key("total").number(progress->total);
  json.end_object();
}

void write_update(JsonWriter& json, const std::optional<LauncherUpdate>& update) {
  if (!update) {
    json.null();
    return;
  }
  json.begin_object();
  json.key("version").string(update->version);
  json.key("url").string(update->url);
  write_optional_string(json.key("sha256"), update->sha256);
  json.end_object();
}

void write_download(JsonWriter& json, const std::optional<DownloadProgress>& download) {
  if (!download) {
    json.null();
    return;
  }
  json.begin_object();
  json.key("file").string(download->file);
  json.key("downloaded").number(download->downloaded);
  json.key("total").number(download->total);
  json.key("bytesPerSecond").number(download->bytes_per_second);
  json.end_object();
}

void write_last_sync(JsonWriter& json, const std::optional<LastSync>& last_sync) {
  if (!last_sync) {
    json.null();
    return;
  }
  json.begin_object();
  json.key("criticalChecked").number(last_sync->critical_checked);
  json.key("normalChecked").number(last_sync->normal_checked);
  // completed_at is 128 bits wide, so it goes through the writer's 128-bit number form.
  json.key("completedAt").number_128(last_sync->completed_at);
  json.end_object();
}

// Only each realm's id, label and info URL reach the page, in the configured order.
void write_realms(JsonWriter& json, const std::vector<RealmSummary>& realms) {
  json.begin_array();
  for (const RealmSummary& realm : realms) {
    json.begin_object();
    json.key("id").string(realm.id);
    json.key("label").string(realm.label);
    json.key("infoUrl").string(realm.info_url);
    json.end_object();
  }
  json.end_array();
}

void write_modifications(JsonWriter& json, const ModificationMap& modifications) {
  json.begin_object();
  for (const auto& [group, option] : modifications) json.key(group).string(option);
  json.end_object();
}

void write_available(JsonWriter& json, const AvailableModifications& available) {
  json.begin_object();
  for (const auto& [group, options] : available) {
    json.key(group).begin_array();
    for (const std::string& option : options) json.string(option);
    json.end_array();
  }
  json.end_object();
}

}  // namespace

namespace {

// `relative` in `folder` with each name that is missing as written taken in
// the case it stands in there, as Windows finds it. None: a name is missing
// in every case.
std::optional<std::filesystem::path> spelled_as_on_disk(const std::filesystem::path& folder,
                                                        const std::string_view relative) {
  // Walks the path one name at a time, so each lookup in another case happens in a parent already
  // spelled as it stands on disk.
  std::filesystem::path joined = folder;
  // kGameExecutable uses '/' separators, so "system/l2.exe" splits into "system" and "l2.exe".
  for (const auto piece : std::views::split(relative, '/')) {
    const std::string_view name(piece.begin(), piece.end());
    joined /= name;
    std::error_code error;
    // symlink_status does not follow links, so even a dangling link counts as present under this
    // spelling. An error yields a status that does not exist, so it goes on to the case lookup.
    if (std::filesystem::exists(std::filesystem::symlink_status(joined, error))) continue;
    const auto other = platform::name_in_other_case(joined.parent_path(), name);
    // No entry in any case, so the path cannot be resolved and the executable counts as absent.
    if (!other) return std::nullopt;
    joined.replace_filename(*other);
  }
  return joined;
}

// Anything at the path that is not a directory counts, following links; a status error counts as
// absent.
bool is_present(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) return false;
  return std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace

// The exact spelling is tried first. Only when it is missing is the folder searched for another
// case, such as System/L2.exe.
bool game_executable_present(const std::filesystem::path& install_dir) {
  if (is_present(install_dir / kGameExecutable)) return true;
  const auto other_case = spelled_as_on_disk(install_dir, kGameExecutable);
  return other_case && is_present(*other_case);
}

namespace {

// The snapshot as the state holds it, and the folder whose executable still
// decides `ready`: none when the state alone already says not ready.
struct CopiedSnapshot {
  StateSnapshot snapshot;
  std::optional<std::filesystem::path> executable_folder;
};

// Copies the fields; no disk work, so it may run under the state lock.
CopiedSnapshot copy_state_snapshot(const LauncherState& state, const LauncherConfig& config) {
  CopiedSnapshot copied;
  StateSnapshot& snapshot = copied.snapshot;
  snapshot = StateSnapshot{
      .updating_launcher = state.updating_launcher,
      .launcher_update = state.launcher_update,
      .launcher_up_to_date = state.launcher_up_to_date,
      .launcher_update_error = state.launcher_update_error,
      .selected_realm = state.selected_realm,
      .install_dir =
          state.install_dir ? std::optional(path_to_text(*state.install_dir)) : std::nullopt,
      .status = state.status,
      .progress = state.progress,
      .operation = state.operation,
      .download = state.download,
      .last_sync = state.last_sync,
      // The cheap tests; the file system is asked afterwards, only when they hold.
      .ready = state.ready && !state.syncing && state.install_dir,
      .syncing = state.syncing,
      .home_page = config.home_page,
      .realms = {},
      .modifications = state.modifications,
      .available_modifications = state.available_modifications,
  };
  snapshot.realms.reserve(config.realms.size());
  for (const Realm& realm : config.realms) {
    snapshot.realms.push_back({realm.id, realm.label, realm.info_url});
  }
  // Set only when ready survived the cheap tests, so the disk is asked only for a state that could
  // be ready.
  if (snapshot.ready) copied.executable_folder = state.install_dir;
  return copied;
}

StateSnapshot finish_state_snapshot(CopiedSnapshot copied) {
  if (copied.executable_folder) {
    // Replaces ready with the disk result: true only when the executable is there.
    copied.snapshot.ready = game_executable_present(*copied.executable_folder);
  }
  return std::move(copied.snapshot);
}

}  // namespace

// Runs both steps on a state the caller already has, doing the disk lookup before it returns.
StateSnapshot build_state_snapshot(const LauncherState& state, const LauncherConfig& config) {
  return finish_state_snapshot(copy_state_snapshot(state, config));
}

StateSnapshot snapshot_state(LauncherContext& context) {
  // The fields are copied under the lock and the executable is looked for
  // after it is released: the window's thread takes this lock, and a slow
  // disk must not hold it up.
  return finish_state_snapshot(context.state.with(
      [&](const LauncherState& state) { return copy_state_snapshot(state, context.config); }));
}

// Writes into buffer. The key names and their order are what the page reads, and each optional
// becomes null rather than missing.
void serialize_state_snapshot(const StateSnapshot& s, std::string& buffer) {
  JsonWriter json(buffer);
  json.begin_object();
  json.key("updatingLauncher").boolean(s.updating_launcher);
  // The version is the build's own constant, not part of the state.
  json.key("launcherVersion").string(kLauncherVersion);
  write_update(json.key("launcherUpdate"), s.launcher_update);
  json.key("launcherUpToDate").boolean(s.launcher_up_to_date);
  write_optional_string(json.key("launcherUpdateError"), s.launcher_update_error);
  json.key("selectedRealm").string(s.selected_realm);
  write_optional_string(json.key("installDir"), s.install_dir);
  json.key("status").string(s.status);
  write_progress(json.key("progress"), s.progress);
  write_progress(json.key("operation"), s.operation);
  write_download(json.key("download"), s.download);
  write_last_sync(json.key("lastSync"), s.last_sync);
  json.key("ready").boolean(s.ready);
  json.key("syncing").boolean(s.syncing);
  json.key("homePage").string(s.home_page);
  write_realms(json.key("realms"), s.realms);
  write_modifications(json.key("modifications"), s.modifications);
  write_available(json.key("availableModifications"), s.available_modifications);
  json.end_object();
}

std::string snapshot_to_json(const StateSnapshot& snapshot) {
  std::string buffer;
  buffer.reserve(128);
  serialize_state_snapshot(snapshot, buffer);
  return buffer;
}

void emit_state_update(LauncherContext& context) {
  // With no publisher, nothing is copied or numbered.
  if (!context.publisher) return;
  BroadcastOrder& order = context.broadcast_order;
  std::uint64_t taken = 0;
  const StateSnapshot snapshot =
      finish_state_snapshot(context.state.with([&](const LauncherState& state) {
        // Numbered under the same lock as the copy, so the numbers follow the order in which
        // states were read.
        taken = ++order.taken;
        return copy_state_snapshot(state, context.config);
      }));
  std::string payload;
  payload.reserve(128);
  serialize_state_snapshot(snapshot, payload);
  // A snapshot taken before one already sent would take the page back in
  // time; the newer one has told it everything this one could.
  const std::lock_guard lock(order.sending);
  // For example, thread A takes 7, then thread B takes 8 and sends first; A then finds 7 < 8 and
  // drops its payload. Equal numbers cannot occur, since each copy gets its own.
  if (taken < order.sent) return;
  order.sent = taken;
  // The publisher is called with sending held, so sends never overlap and reach it in number
  // order.
  context.publisher(kStateEvent, payload);
}

}  // namespace launcher::inline state
