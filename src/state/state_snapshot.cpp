#include "state/state_snapshot.hpp"

#include <system_error>

#include "config/launcher_version.hpp"
#include "support/json_writer.hpp"
#include "support/text.hpp"

namespace launcher::inline state {
namespace {

class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ~ObjectWriter() { out_.push_back('}'); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  std::string& key(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    append_json_string(out_, name);
    out_.push_back(':');
    return out_;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void write_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    append_json_null(out);
  }
}

void write_progress(std::string& out, const std::optional<Progress>& progress) {
  if (!progress) return append_json_null(out);
  ObjectWriter o(out);
  append_json_uint(o.key("completed"), progress->completed);
  append_json_uint(o.key("total"), progress->total);
}

void write_update(std::string& out, const std::optional<LauncherUpdate>& update) {
  if (!update) return append_json_null(out);
  ObjectWriter o(out);
  append_json_string(o.key("version"), update->version);
  append_json_string(o.key("url"), update->url);
  write_optional_string(o.key("sha256"), update->sha256);
}

void write_download(std::string& out, const std::optional<DownloadProgress>& download) {
  if (!download) return append_json_null(out);
  ObjectWriter o(out);
  append_json_string(o.key("file"), download->file);
  append_json_uint(o.key("downloaded"), download->downloaded);
  append_json_uint(o.key("total"), download->total);
  append_json_uint(o.key("bytesPerSecond"), download->bytes_per_second);
}

void write_last_sync(std::string& out, const std::optional<LastSync>& last_sync) {
  if (!last_sync) return append_json_null(out);
  ObjectWriter o(out);
  append_json_uint(o.key("criticalChecked"), last_sync->critical_checked);
  append_json_uint(o.key("normalChecked"), last_sync->normal_checked);
  append_json_uint128(o.key("completedAt"), last_sync->completed_at);
}

void write_realms(std::string& out, const std::vector<RealmSummary>& realms) {
  out.push_back('[');
  for (std::size_t i = 0; i < realms.size(); ++i) {
    if (i != 0) out.push_back(',');
    ObjectWriter o(out);
    append_json_string(o.key("id"), realms[i].id);
    append_json_string(o.key("label"), realms[i].label);
    append_json_string(o.key("infoUrl"), realms[i].info_url);
  }
  out.push_back(']');
}

void write_modifications(std::string& out, const ModificationMap& modifications) {
  ObjectWriter o(out);
  for (const auto& [group, option] : modifications) append_json_string(o.key(group), option);
}

void write_available(std::string& out, const AvailableModifications& available) {
  ObjectWriter o(out);
  for (const auto& [group, options] : available) {
    std::string& value = o.key(group);
    value.push_back('[');
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (i != 0) value.push_back(',');
      append_json_string(value, options[i]);
    }
    value.push_back(']');
  }
}

}  // namespace

bool game_executable_present(const std::filesystem::path& install_dir) {
  std::error_code error;
  const auto status = std::filesystem::status(install_dir / "system" / "l2.exe", error);
  if (error) return false;
  return std::filesystem::exists(status) && !std::filesystem::is_directory(status);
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
  if (snapshot.ready) copied.executable_folder = state.install_dir;
  return copied;
}

StateSnapshot finish_state_snapshot(CopiedSnapshot copied) {
  if (copied.executable_folder) {
    copied.snapshot.ready = game_executable_present(*copied.executable_folder);
  }
  return std::move(copied.snapshot);
}

}  // namespace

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

void serialize_state_snapshot(const StateSnapshot& s, std::string& buffer) {
  ObjectWriter o(buffer);
  append_json_bool(o.key("updatingLauncher"), s.updating_launcher);
  append_json_string(o.key("launcherVersion"), kLauncherVersion);
  write_update(o.key("launcherUpdate"), s.launcher_update);
  append_json_bool(o.key("launcherUpToDate"), s.launcher_up_to_date);
  write_optional_string(o.key("launcherUpdateError"), s.launcher_update_error);
  append_json_string(o.key("selectedRealm"), s.selected_realm);
  write_optional_string(o.key("installDir"), s.install_dir);
  append_json_string(o.key("status"), s.status);
  write_progress(o.key("progress"), s.progress);
  write_progress(o.key("operation"), s.operation);
  write_download(o.key("download"), s.download);
  write_last_sync(o.key("lastSync"), s.last_sync);
  append_json_bool(o.key("ready"), s.ready);
  append_json_bool(o.key("syncing"), s.syncing);
  append_json_string(o.key("homePage"), s.home_page);
  write_realms(o.key("realms"), s.realms);
  write_modifications(o.key("modifications"), s.modifications);
  write_available(o.key("availableModifications"), s.available_modifications);
}

std::string snapshot_to_json(const StateSnapshot& snapshot) {
  std::string buffer;
  buffer.reserve(128);
  serialize_state_snapshot(snapshot, buffer);
  return buffer;
}

void emit_state_update(LauncherContext& context) {
  if (!context.publisher) return;
  const StateSnapshot snapshot = snapshot_state(context);
  std::string payload;
  payload.reserve(128);
  serialize_state_snapshot(snapshot, payload);
  context.publisher(kStateEvent, payload);
}

}  // namespace launcher::state
