#include "sync/sync_job.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "files_manifest/client_relative_path.hpp"
#include "files_manifest/desired_files.hpp"
#include "files_manifest/manifest_reader.hpp"
#include "files_manifest/modification_catalogue.hpp"
#include "platform/folder_handle.hpp"
#include "platform/system_paths.hpp"
#include "runtime/blocking_pool.hpp"
#include "state/persisted_state.hpp"
#include "support/file_descriptor.hpp"
#include "support/os_error.hpp"
#include "support/try.hpp"
#include "support/url.hpp"
#include "sync/download_stage.hpp"
#include "sync/file_operations.hpp"
#include "sync/folder_lock.hpp"
#include "sync/game_folder.hpp"
#include "sync/game_folder_names.hpp"
#include "sync/game_paths.hpp"
#include "sync/http_client.hpp"
#include "sync/inventory.hpp"
#include "sync/inventory_saver.hpp"
#include "sync/local_file_hash.hpp"
#include "sync/manifest_fetch.hpp"
#include "sync/path_obstacles.hpp"
#include "sync/temporary_sweep.hpp"

namespace launcher::inline sync {
namespace {

using files_manifest::DesiredFile;
using files_manifest::DesiredFiles;

constexpr int kMaxAttempts = 3;
constexpr std::size_t kCheckBatch = 32;
constexpr auto kRetryPause = std::chrono::seconds(1);

// What one job holds from its preparation to its end.
struct Job {
  std::shared_ptr<LauncherContext> context;
  runtime::CancellationToken token;
  std::string realm;
  bool full_check = false;
  std::filesystem::path root;
  std::string manifest_url;
  std::unique_ptr<HttpClient> client;
  std::optional<std::string> last_published_change;
  bool mode_refusal_logged = false;
};

// How an attempt ended: the job's end, or nothing when the hosted files
// changed under it and another attempt follows.
using AttemptResult = std::expected<std::optional<SyncSuccess>, SyncError>;

void set_state(Job& job, const std::function<void(LauncherState&)>& change) {
  update_state(*job.context, change);
}

// An entry seen in a folder that the looker below holds open.
struct SeenEntry {
  int folder = -1;
  std::string name;
  EntryMetadata metadata;
};

// The entry of a wanted or recorded file, looked at beneath the open game
// folder. No entry: nothing is there, a file stands where one of its folders
// would be, or the way or the file itself is a symbolic link.
struct LookOutcome {
  std::optional<SeenEntry> entry;
  bool blocked = false;       // a file where a folder on the way would be
  bool through_link = false;  // never followed, never touched
};

// Looks at files in key order, on the job's own thread: a look is a stat in
// the file's folder, cheaper than handing it to the blocking pool and back,
// and a check makes one per file. Files of one folder come one after another
// in key order, so each folder is opened once (without following links) for
// all of its files and held until a file of another folder comes; the entry
// it gives stays valid until then. Names are found as Windows finds them
// (GameFolderNames).
class FolderLooker {
 public:
  FolderLooker(const int root, GameFolderNames& names) : root_(root), names_(names) {}

  SyncResult<LookOutcome> look(const std::string_view relative, const std::string& shown_path) {
    const auto [parent, name] = split_game_path(relative);
    if (!parent_ || *parent_ != parent) {
      parent_ = std::string(parent);
      folder_ = names_.open_folder(root_, parent, false);
    }
    if (!folder_) return outcome_of_errno(folder_.error(), shown_path);
    auto found = names_.find(folder_->get(), name);
    if (!found) return outcome_of_errno(found.error(), shown_path);
    if (found->metadata.kind == EntryMetadata::Kind::link) {
      return outcome_of_errno(ELOOP, shown_path);
    }
    return LookOutcome{.entry = SeenEntry{.folder = folder_->get(),
                                          .name = std::move(found->name),
                                          .metadata = found->metadata}};
  }

 private:
  static SyncResult<LookOutcome> outcome_of_errno(const int error, const std::string& shown_path) {
    switch (error) {
      case ENOENT:
        return LookOutcome{};
      case ENOTDIR:
        return LookOutcome{.entry = std::nullopt, .blocked = true};
      case ELOOP:
        return LookOutcome{.entry = std::nullopt, .through_link = true};
      default:
        return sync_error_message(
            fmt::format("Cannot inspect {}: {}", shown_path, os_error_text(error)));
    }
  }

  const int root_;
  GameFolderNames& names_;
  std::optional<std::string> parent_;
  std::expected<FileDescriptor, int> folder_ = std::unexpected(ENOENT);
};

SyncResult<FileDescriptor> open_root(const Job& job) {
  auto root = open_game_folder(job.root);
  if (!root) return sync_error_message(root.error());
  return std::move(*root);
}

// A game executable that lost its execute bits (copied in, or installed
// before the launcher set them) is made runnable again. Through the open
// file, which must not be a link. A failure leaves it as it is: Play then
// explains why it cannot start it.
void restore_executable_mode(const SeenEntry& executable) {
  (void)runtime::spawn_blocking([folder = executable.folder, name = executable.name] {
    const FileDescriptor file(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (file.valid() && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode)) {
      (void)::fchmod(file.get(), 0755);
    }
  }).wait();
}

// An inventory saver for the job's game folder, open as `root`.
InventorySaver inventory_saver(const Job& job, const int root, const bool stored) {
  return InventorySaver(
      {.app_data_dir = job.context->app_data_dir, .root = job.root, .game_folder = root}, stored);
}

SyncResult<> save_inventory(InventorySaver& saver, const InstalledState& inventory) {
  if (auto saved = saver.save(inventory); !saved) return sync_error_message(saved.error());
  return {};
}

struct CheckOutcome {
  DownloadList downloads;
  std::uint64_t critical_checked = 0;
  std::uint64_t normal_checked = 0;
};

// The check phase's inventory and its saves (when: InventorySaver). A save
// of an inventory that has not changed since the file last held it is
// skipped: it would write the same bytes, and a check of an up-to-date client
// would rewrite the whole file again and again for nothing.
class CheckedInventory {
 public:
  CheckedInventory(const Job& job, const int root, InstalledState& inventory, const bool saved)
      : inventory_(inventory), saver_(inventory_saver(job, root, saved)) {}

  const InstalledState& get() const { return inventory_; }

  using Entry = std::unordered_map<std::string, InstalledFile>::const_iterator;

  // `entry` is what a lookup of `key` found, with nothing added since.
  void vouch(const std::string& key, const DesiredFile& file, const Entry entry) {
    if (entry != inventory_.files.end() && entry->second.path == file.destination &&
        entry->second.hash == file.hash) {
      return;
    }
    inventory_.files.insert_or_assign(key, InstalledFile{file.destination, file.hash});
    saver_.vouched();
  }

  bool save_due() const { return saver_.due(inventory_.files.size()); }

  // Whether there was an entry to forget.
  bool forget(const std::string& key) {
    if (inventory_.files.erase(key) == 0) return false;
    saver_.forgot();
    return true;
  }

  // Runs work that forgets entries itself (clearing the way for a queued
  // file) on the inventory; the next save counts what it forgot.
  template <class Work>
  auto change_inventory(Work&& work) {
    const std::size_t entries_before = inventory_.files.size();
    auto result = std::forward<Work>(work)(inventory_);
    saver_.forgot(entries_before - inventory_.files.size());
    return result;
  }

  SyncResult<> save() { return save_inventory(saver_, inventory_); }

 private:
  InstalledState& inventory_;
  InventorySaver saver_;
};

// A queued file whose place something else takes, by its normalised path.
struct BlockedFile {
  std::string relative;
  const DesiredFile* file = nullptr;
};

// Most destinations are in checked form already: no copy is made of them.
// Any other is checked into `normalised`, which the result then views.
SyncResult<std::string_view> checked_destination(const DesiredFile& file, std::string& normalised) {
  if (files_manifest::is_checked_client_path(file.destination)) return file.destination;
  auto checked = files_manifest::check_client_relative_path(file.destination);
  if (!checked) return sync_error_message(checked.error());
  normalised = std::move(*checked);
  return normalised;
}

// One check of the game folder (check_game_folder): each wanted file in key
// order, then the ways cleared for the queued files that something blocks.
class FolderCheck {
 public:
  FolderCheck(Job& job, const DesiredFiles& desired, const int root, StoredInventory& stored,
              GameFolderNames& names)
      : job_(job),
        desired_(desired),
        root_(root),
        names_(names),
        inventory_(job, root, stored.inventory, stored.exact),
        looker_(root, names) {}

  // The wanted file at `index` of the set: vouched for, or queued.
  SyncResult<> check_file(const DesiredFiles::value_type& wanted, const std::size_t index) {
    const auto& [key, file] = wanted;
    std::string normalised;
    LAUNCHER_ASSIGN_OR_RETURN(const std::string_view relative,
                              checked_destination(file, normalised));
    LAUNCHER_ASSIGN_OR_RETURN(const auto looked, looker_.look(relative, file.destination));
    if (looked.through_link) return sync_error_message(link_refusal_text(file.destination));
    const auto& found = looked.entry;
    const bool present = found && found->metadata.kind == EntryMetadata::Kind::file &&
                         found->metadata.size == file.raw_size;
    const auto entry = inventory_.get().files.find(key);
    const bool recorded = entry != inventory_.get().files.end() && entry->second.hash == file.hash;
    const bool verify = present && (job_.full_check || !recorded);
    report_progress(index, file, verify);

    bool good = present && !verify;
    if (verify) {
      LAUNCHER_ASSIGN_OR_RETURN(good, verify_file(*found, file));
    }
    if (good) {
      keep(wanted, relative, *found, entry);
    } else {
      LAUNCHER_TRY(queue(wanted, relative, looked, present && recorded));
    }
    if (inventory_.save_due()) {
      LAUNCHER_TRY(inventory_.save());
    }
    return {};
  }

  // Where what an earlier release installed takes the place of a queued
  // file, it is removed before the download stage starts.
  SyncResult<> clear_blocked_ways() {
    for (const auto& [relative, file] : blocked_) {
      if (job_.token.is_cancelled()) return sync_cancelled();
      LAUNCHER_TRY(inventory_.change_inventory([&](InstalledState& state) {
        return runtime::spawn_blocking([&] {
                 return clear_the_way(root_, names_, relative, file->destination, desired_, state,
                                      job_.token);
               })
            .wait_result(SyncError::message);
      }));
    }
    return {};
  }

  SyncResult<CheckOutcome> finish() {
    LAUNCHER_TRY(inventory_.save());
    return std::move(outcome_);
  }

 private:
  void report_progress(const std::size_t index, const DesiredFile& file, const bool verify) {
    if (index % kCheckBatch != 0 && !verify) return;
    set_state(job_, [&, completed = index, total = desired_.size()](LauncherState& state) {
      state.download.reset();
      state.operation = Progress{completed, total};
      state.status = verify ? fmt::format("Verifying {}...", file.destination)
                            : std::string("Checking for missing or changed files...");
    });
  }

  // Whether the present file holds the wanted bytes.
  SyncResult<bool> verify_file(const SeenEntry& found, const DesiredFile& file) {
    ++(file.critical ? outcome_.critical_checked : outcome_.normal_checked);
    // On the job's own thread, like the look before it: the job hashes one
    // file at a time, and a hop to the blocking pool and back for each
    // would cost more than hashing a small file.
    return hash_local_file_at(found.folder, found.name, file.hash, job_.token);
  }

  // A good file stays; under another case than files.xml gives, it takes
  // that one, as an installed file would.
  void keep(const DesiredFiles::value_type& wanted, const std::string_view relative,
            const SeenEntry& found, const CheckedInventory::Entry entry) {
    const auto& [key, file] = wanted;
    if (key == kGameExecutable && (found.metadata.mode & 0111) != 0111) {
      restore_executable_mode(found);
    }
    take_the_wanted_spelling(names_, found.folder, found.name, split_game_path(relative).second);
    inventory_.vouch(key, file, entry);
  }

  // A file missing or changed is queued for download, and the inventory's
  // claim on it dropped.
  SyncResult<> queue(const DesiredFiles::value_type& wanted, const std::string_view relative,
                     const LookOutcome& looked, const bool claim_trusted) {
    const auto& [key, file] = wanted;
    // A claim that the next normal check would trust (the file stands at
    // its size and the entry names the wanted digest, yet the bytes
    // differ) goes from the disk at once: an interrupted job must not
    // leave it. Any other dropped claim misleads no check, since a file
    // that is missing or of another size is fetched whatever the inventory
    // says and an entry for another digest vouches for nothing wanted; it
    // goes with the next save.
    if (inventory_.forget(key) && claim_trusted) {
      LAUNCHER_TRY(inventory_.save());
    }
    const auto& found = looked.entry;
    if (looked.blocked || (found && found->metadata.kind == EntryMetadata::Kind::folder)) {
      blocked_.push_back({.relative = std::string(relative), .file = &file});
    }
    outcome_.downloads.push_back(&wanted);
    return {};
  }

  Job& job_;
  const DesiredFiles& desired_;
  const int root_;
  GameFolderNames& names_;
  CheckedInventory inventory_;
  FolderLooker looker_;
  CheckOutcome outcome_;
  std::vector<BlockedFile> blocked_;
};

// Compares every wanted file with the folder. A normal check hashes only
// files the inventory does not vouch for; a full check hashes every present
// file. Files missing or changed are queued in key order.
SyncResult<CheckOutcome> check_game_folder(Job& job, const DesiredFiles& desired,
                                           StoredInventory& stored, GameFolderNames& names) {
  LAUNCHER_ASSIGN_OR_RETURN(const auto root, open_root(job));
  FolderCheck check(job, desired, root.get(), stored, names);
  std::size_t index = 0;
  for (const auto& wanted : desired) {
    if (job.token.is_cancelled()) return sync_cancelled();
    LAUNCHER_TRY(check.check_file(wanted, index++));
  }
  LAUNCHER_TRY(check.clear_blocked_ways());
  return check.finish();
}

// An entry of a file the launcher installed earlier that the desired set no
// longer holds.
struct StaleEntry {
  std::string key;
  InstalledFile file;
};

// The stale entries of `state`, in key order, as the file lists them.
std::vector<StaleEntry> stale_entries(const InstalledState& state, const DesiredFiles& desired) {
  std::vector<StaleEntry> entries;
  // Mostly there is nothing stale: when every entry is a wanted file's,
  // a lookup per wanted file in the hash map tells so, cheaper than a
  // search of the ordered wanted set per entry.
  const auto wanted = std::ranges::count_if(
      desired, [&](const auto& wanted_file) { return state.files.contains(wanted_file.first); });
  if (static_cast<std::size_t>(wanted) == state.files.size()) return entries;
  for (const auto& [key, file] : state.files) {
    if (!desired.contains(key)) entries.push_back({.key = key, .file = file});
  }
  std::ranges::sort(entries, {}, &StaleEntry::key);
  return entries;
}

// Deletes the stale file when nobody changed it. Result: whether a changed
// file was left in place.
SyncResult<bool> remove_unchanged(FolderLooker& looker, const InstalledFile& file,
                                  const runtime::CancellationToken& token) {
  // An entry that names no place inside the game folder (a path that
  // climbs out or starts at a root, or one that leads through a link) is
  // forgotten without touching anything: no file there is the launcher's.
  const auto relative = files_manifest::check_client_relative_path(file.path);
  LAUNCHER_ASSIGN_OR_RETURN(
      const auto looked, relative ? looker.look(*relative, file.path) : SyncResult<LookOutcome>{});
  if (!looked.entry || looked.entry->metadata.kind != EntryMetadata::Kind::file) return false;
  const SeenEntry& entry = *looked.entry;
  LAUNCHER_ASSIGN_OR_RETURN(const bool unchanged,
                            hash_local_file_at(entry.folder, entry.name, file.hash, token));
  if (!unchanged) return true;
  LAUNCHER_TRY(run_file_operation([&entry] { return remove_entry(entry.folder, entry.name); }));
  return false;
}

// Files the launcher installed earlier that the desired set no longer holds:
// deleted when nobody changed them, otherwise left and forgotten. Result: how
// many were left.
SyncResult<std::uint32_t> remove_stale_files(Job& job, const DesiredFiles& desired,
                                             Guarded<InstalledState>& inventory,
                                             GameFolderNames& names) {
  const auto stale =
      inventory.with([&](const InstalledState& state) { return stale_entries(state, desired); });
  if (stale.empty()) return 0;
  LAUNCHER_ASSIGN_OR_RETURN(const auto root, open_root(job));
  FolderLooker looker(root.get(), names);
  // When the forgotten entries reach the disk: InventorySaver.
  InventorySaver saver = inventory_saver(job, root.get(), true);
  const auto save = [&] {
    return inventory.with(
        [&](const InstalledState& state) { return save_inventory(saver, state); });
  };
  std::uint32_t kept = 0;
  for (const auto& [key, file] : stale) {
    if (job.token.is_cancelled()) return sync_cancelled();
    LAUNCHER_ASSIGN_OR_RETURN(const bool left, remove_unchanged(looker, file, job.token));
    if (left) ++kept;
    const auto entries = inventory.with([&](InstalledState& state) {
      saver.forgot(state.files.erase(key));
      return state.files.size();
    });
    if (saver.due(entries)) LAUNCHER_TRY(save());
  }
  LAUNCHER_TRY(save());
  return kept;
}

std::uint64_t milliseconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// files.xml read into the state: the catalogue replaces the last one, the
// selections follow it and are saved. Result: the selections to install.
SyncResult<ModificationMap> refresh_catalogue(Job& job, const AvailableModifications& catalogue) {
  auto [selections, taken] = job.context->state.with([&](LauncherState& state) {
    state.available_modifications = catalogue;
    files_manifest::refresh_selections(state.modifications, catalogue);
    return std::pair(state.modifications, job.context->state_file.take(state));
  });
  if (auto saved = job.context->state_file.write(job.context->app_data_dir, taken); !saved) {
    return sync_error_message(saved.error());
  }
  return std::move(selections);
}

// files.xml fetched and read, and the files it wants for the job's realm and
// selections. Neither the text nor the whole manifest outlives this: for a
// client of tens of thousands of files each weighs as much as the inventory.
SyncResult<DesiredFiles> fetch_desired_files(Job& job) {
  LAUNCHER_ASSIGN_OR_RETURN(auto body, fetch_manifest(*job.client, job.manifest_url, job.token));
  const auto cancelled = [&job] { return job.token.is_cancelled(); };
  const auto manifest = files_manifest::parse_files_manifest(body, cancelled);
  body.clear();
  body.shrink_to_fit();
  if (!manifest) return cancelled() ? sync_cancelled() : sync_error_message(manifest.error());

  const auto catalogue = files_manifest::build_modification_catalogue(manifest->files);
  LAUNCHER_ASSIGN_OR_RETURN(const auto selections, refresh_catalogue(job, catalogue));
  set_state(job, [](LauncherState& state) {
    state.status = "Preparing selected realm and mod files...";
  });

  auto desired = files_manifest::build_desired_files(*manifest, job.realm, selections, cancelled);
  if (!desired) return cancelled() ? sync_cancelled() : sync_error_message(desired.error());
  return std::move(*desired);
}

// A player whose game then does not start learns from the log why its
// program is not executable. Once a job: a retry may install it again.
void log_mode_refusal(Job& job, const std::string& error) {
  if (std::exchange(job.mode_refusal_logged, true) || !job.context->launch_log) return;
  job.context->launch_log(
      fmt::format("Installed {} without execute permission; the game folder refused it: {}",
                  kGameExecutable, error));
}

// The queued files fetched and installed, with the page told how many.
// Result: one outcome per file, in the order they finished.
std::vector<DownloadResult> download_queued(Job& job, const DownloadList& downloads,
                                            Guarded<InstalledState>& inventory,
                                            std::shared_ptr<GameFolderNames> names) {
  const std::uint64_t n = downloads.size();
  DownloadStage stage{.context = job.context,
                      .client = *job.client,
                      .manifest_url = job.manifest_url,
                      .root = job.root,
                      .token = job.token.child(),
                      .inventory = inventory,
                      .total = n,
                      .names = std::move(names)};
  set_state(job, [n](LauncherState& state) {
    state.operation.reset();
    state.progress = Progress{0, n};
    state.status = fmt::format("Downloading {} missing or changed files...", n);
  });
  auto outcomes = download_files(downloads, stage);
  if (stage.mode_refusal) log_mode_refusal(job, *stage.mode_refusal);
  return outcomes;
}

// A file that failed with a message ends the job with it. Otherwise the
// result is what a file reported of the hosted files changing, if one did.
SyncResult<std::optional<std::string>> published_change_of(
    const std::vector<DownloadResult>& outcomes) {
  std::optional<std::string> published_change;
  for (const auto& outcome : outcomes) {
    if (outcome) continue;
    if (outcome.error().kind == DownloadFailure::Kind::message) {
      return sync_error_message(outcome.error().text);
    }
    if (outcome.error().kind == DownloadFailure::Kind::published_change) {
      published_change = outcome.error().text;
    }
  }
  return published_change;
}

// The hosted files changed under the attempt: another follows, after a
// pause, unless this was the last one.
AttemptResult retry_after_published_change(Job& job, std::string change, const int attempt_index) {
  job.last_published_change = std::move(change);
  if (attempt_index < kMaxAttempts - 1) {
    set_state(job, [](LauncherState& state) {
      state.download.reset();
      state.status = "Published files changed; refreshing files.xml and retrying...";
    });
    if (!runtime::sleep_unless_cancelled(kRetryPause, job.token)) return sync_cancelled();
  }
  return std::nullopt;
}

SyncSuccess sync_success(const CheckOutcome& checked, const std::uint32_t kept) {
  const std::uint64_t n = checked.downloads.size();
  return SyncSuccess{
      .progress = Progress{n, n},
      .last_sync = LastSync{.critical_checked = checked.critical_checked,
                            .normal_checked = checked.normal_checked,
                            .completed_at = milliseconds_since_epoch()},
      .status =
          kept == 0
              ? std::string("Files are up to date.")
              : fmt::format(
                    "Files are up to date; kept {} modified files removed from the inventory.",
                    kept)};
}

AttemptResult run_attempt(Job& job, const int attempt_index) {
  LAUNCHER_ASSIGN_OR_RETURN(const auto desired, fetch_desired_files(job));
  StoredInventory stored = load_inventory(job.context->app_data_dir, job.root);

  sweep_left_over_temporaries(job.context->app_data_dir, job.root, job.token);
  // Read anew by every attempt: the folder may have changed since the last.
  const auto names = std::make_shared<GameFolderNames>();
  LAUNCHER_ASSIGN_OR_RETURN(const auto checked, check_game_folder(job, desired, stored, *names));

  Guarded<InstalledState> shared_inventory(std::move(stored.inventory));
  const auto outcomes = download_queued(job, checked.downloads, shared_inventory, names);

  if (job.token.is_cancelled()) return sync_cancelled();
  LAUNCHER_ASSIGN_OR_RETURN(auto published_change, published_change_of(outcomes));
  if (published_change) {
    return retry_after_published_change(job, std::move(*published_change), attempt_index);
  }
  if (job.token.is_cancelled()) return sync_cancelled();

  LAUNCHER_ASSIGN_OR_RETURN(const std::uint32_t kept,
                            remove_stale_files(job, desired, shared_inventory, *names));

  if (job.token.is_cancelled()) return sync_cancelled();
  return sync_success(checked, kept);
}

SyncResult<> prepare(Job& job) {
  const std::string& configured = job.context->config.manifest_url;
  if (!is_https_url(configured))
    return sync_error_message("Configure an HTTPS files.xml URL first.");
  const auto folder = current_install_dir(*job.context);
  if (!folder) return sync_error_message("Choose your game folder first.");
  LAUNCHER_TRY(run_file_operation([path = *folder] { return create_folders(path); }));
  auto root = platform::canonical_folder_path(*folder);
  if (!root) return sync_error_message(root.error());
  job.root = std::move(*root);
  auto url = normalize_url(configured);
  if (!url) return sync_error_message(url.error());
  job.manifest_url = std::move(*url);
  auto client = HttpClient::create(sync_http_client_options());
  if (!client) return sync_error_message(client.error());
  job.client = std::move(*client);
  return {};
}

}  // namespace

SyncResult<SyncSuccess> perform_sync(const std::shared_ptr<LauncherContext>& context,
                                     const runtime::CancellationToken& token,
                                     const std::string& realm, const bool full_check) {
  Job job;
  job.context = context;
  job.token = token;
  job.realm = realm;
  job.full_check = full_check;
  LAUNCHER_TRY(prepare(job));
  // Held to the end of the job: another launcher on this folder waits for it.
  LAUNCHER_ASSIGN_OR_RETURN(const auto folder_lock, hold_game_folder(*context, job.root, token));
  for (int attempt = 0;; ++attempt) {
    if (attempt == kMaxAttempts) {
      // The reason is a sentence of its own, with or without its period.
      std::string reason = job.last_published_change.value_or("");
      if (!reason.ends_with('.')) reason += '.';
      return sync_error_message(fmt::format(
          "The hosted files do not match files.xml: {} Try again after the upload finishes.",
          reason));
    }
    if (token.is_cancelled()) return sync_cancelled();
    LAUNCHER_ASSIGN_OR_RETURN(auto result, run_attempt(job, attempt));
    if (result) return std::move(*result);
  }
}

}  // namespace launcher::inline sync
