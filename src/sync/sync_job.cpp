#include "sync/sync_job.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "files_manifest/desired_files.hpp"
#include "files_manifest/manifest_reader.hpp"
#include "files_manifest/modification_catalogue.hpp"
#include "platform/system_paths.hpp"
#include "runtime/blocking_pool.hpp"
#include "state/persisted_state.hpp"
#include "support/file_descriptor.hpp"
#include "support/os_error.hpp"
#include "support/url.hpp"
#include "sync/download_stage.hpp"
#include "sync/file_operations.hpp"
#include "sync/game_folder.hpp"
#include "sync/game_paths.hpp"
#include "sync/http_client.hpp"
#include "sync/inventory.hpp"
#include "sync/local_file_hash.hpp"
#include "sync/manifest_fetch.hpp"

namespace launcher {
namespace {

using files_manifest::DesiredFile;
using files_manifest::DesiredFiles;

constexpr int kMaxAttempts = 3;
constexpr std::size_t kCheckBatch = 32;
constexpr auto kRetryPause = std::chrono::seconds(1);

// What one job holds from its preparation to its end.
struct Job {
  std::shared_ptr<LauncherContext> context;
  shell::AppHandle app;
  runtime::CancellationToken token;
  std::string realm;
  bool full_check = false;
  std::filesystem::path root;
  std::string manifest_url;
  std::unique_ptr<HttpClient> client;
  std::optional<std::string> last_published_change;
};

// How an attempt ended when it did not end the job.
struct PublishedChange {};
using AttemptResult = std::expected<std::optional<PublishedChange>, SyncError>;

void set_state(Job& job, const std::function<void(LauncherState&)>& change) {
  update_state(*job.app, *job.context, change);
}

// The selections of the current folder brought in line with a new catalogue.
void refresh_selections(ModificationMap& selections, const AvailableModifications& catalogue) {
  const auto effects = catalogue.find("effects");
  const bool offers_high =
      effects != catalogue.end() &&
      std::find(effects->second.begin(), effects->second.end(), "high") != effects->second.end();
  if (const auto chosen = selections.find("effects");
      chosen != selections.end() && chosen->second == "normal" && offers_high) {
    chosen->second = "high";
  }
  std::erase_if(selections, [&](const auto& entry) { return !catalogue.contains(entry.first); });
  if (!selections.contains("effects") && effects != catalogue.end()) {
    if (offers_high) {
      selections["effects"] = "high";
    } else if (!effects->second.empty()) {
      selections["effects"] = effects->second.front();
    }
  }
}

struct FileMetadata {
  bool regular = false;
  std::uint64_t size = 0;
  mode_t mode = 0;
};

// Links followed; anything that cannot be looked at counts as absent.
std::optional<FileMetadata> file_metadata(const std::filesystem::path& path) {
  auto task = runtime::spawn_blocking([path]() -> std::optional<FileMetadata> {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileMetadata{S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_size),
                        info.st_mode};
  });
  auto result = task.wait();
  if (!result) return std::nullopt;
  return *result;
}

// A game executable that lost its execute bits (copied in, or installed
// before the launcher set them) is made runnable again. Through the open
// file, which must not be a link. A failure leaves it as it is: Play then
// explains why it cannot start it.
void restore_executable_mode(const std::filesystem::path& path) {
  (void)runtime::spawn_blocking([path] {
    const FileDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (file.valid() && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode)) {
      (void)::fchmod(file.get(), 0755);
    }
  }).wait();
}

SyncResult<> save_inventory(const Job& job, const InstalledState& inventory) {
  if (auto saved = write_inventory(job.context->app_data_dir, job.root, inventory); !saved) {
    return sync_error_message(saved.error());
  }
  return {};
}

struct CheckOutcome {
  DownloadList downloads;
  std::uint64_t critical_checked = 0;
  std::uint64_t normal_checked = 0;
};

// Compares every wanted file with the folder. A normal check hashes only
// files the inventory does not vouch for; a full check hashes every present
// file. Files missing or changed are queued in key order.
SyncResult<CheckOutcome> check_game_folder(Job& job, const DesiredFiles& desired,
                                           InstalledState& inventory) {
  CheckOutcome outcome;
  const std::uint64_t total = desired.size();
  std::size_t index = 0;
  for (const auto& [key, file] : desired) {
    if (job.token.is_cancelled()) return sync_cancelled();
    const auto path = resolve_game_path(job.root, file.destination);
    if (!path) return sync_error_message(path.error());
    const auto metadata = file_metadata(*path);
    const bool present = metadata && metadata->regular && metadata->size == file.raw_size;
    const auto entry = inventory.files.find(key);
    const bool recorded = entry != inventory.files.end() && entry->second.hash == file.hash;
    const bool verify = present && (job.full_check || !recorded);

    if (index % kCheckBatch == 0 || verify) {
      set_state(job, [&, completed = index](LauncherState& state) {
        state.download.reset();
        state.operation = Progress{completed, total};
        state.status = verify ? fmt::format("Verifying {}...", file.destination)
                              : std::string("Checking for missing or changed files...");
      });
    }

    bool good = present && !verify;
    if (verify) {
      ++(file.critical ? outcome.critical_checked : outcome.normal_checked);
      const auto matches = verify_local_file(*path, file.hash, job.token);
      if (!matches) return std::unexpected(matches.error());
      good = *matches;
    }
    if (good) {
      if (key == kGameExecutable && (metadata->mode & 0111) != 0111) restore_executable_mode(*path);
      inventory.files.insert_or_assign(key, InstalledFile{file.destination, file.hash});
    } else {
      // The entry goes from the disk at once: an interrupted job must not
      // leave a claim on a file it found missing or changed.
      if (inventory.files.erase(key) > 0) {
        if (auto saved = save_inventory(job, inventory); !saved)
          return std::unexpected(saved.error());
      }
      outcome.downloads.emplace_back(key, file);
    }
    if (index % kCheckBatch == kCheckBatch - 1) {
      if (auto saved = save_inventory(job, inventory); !saved)
        return std::unexpected(saved.error());
    }
    ++index;
  }
  if (auto saved = save_inventory(job, inventory); !saved) return std::unexpected(saved.error());
  return outcome;
}

bool regular_file_at(const std::filesystem::path& path) {
  const auto metadata = file_metadata(path);
  return metadata && metadata->regular;
}

// Files the launcher installed earlier that the desired set no longer holds:
// deleted when nobody changed them, otherwise left and forgotten. Result: how
// many were left.
SyncResult<std::uint32_t> remove_stale_files(Job& job, const DesiredFiles& desired,
                                             Guarded<InstalledState>& inventory) {
  const auto stale = inventory.with([&](const InstalledState& state) {
    std::vector<std::pair<std::string, InstalledFile>> entries;
    for (const auto& [key, file] : state.files) {
      if (!desired.contains(key)) entries.emplace_back(key, file);
    }
    return entries;
  });
  std::uint32_t kept = 0;
  for (const auto& [key, file] : stale) {
    if (job.token.is_cancelled()) return sync_cancelled();
    const auto path = resolve_game_path(job.root, file.path);
    if (!path) return sync_error_message(path.error());
    if (regular_file_at(*path)) {
      const auto unchanged = verify_local_file(*path, file.hash, job.token);
      if (!unchanged) return std::unexpected(unchanged.error());
      if (*unchanged) {
        if (auto removed = run_file_operation([target = *path] { return remove_file(target); });
            !removed) {
          return std::unexpected(removed.error());
        }
      } else {
        ++kept;
      }
    }
    const auto saved = inventory.with([&](InstalledState& state) {
      state.files.erase(key);
      return write_inventory(job.context->app_data_dir, job.root, state);
    });
    if (!saved) return sync_error_message(saved.error());
  }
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
  auto refreshed = job.context->state.with(
      [&](LauncherState& state) -> std::expected<ModificationMap, std::string> {
        state.available_modifications = catalogue;
        refresh_selections(state.modifications, catalogue);
        if (auto saved = save_persisted_state(job.context->app_data_dir, state); !saved) {
          return std::unexpected(saved.error());
        }
        return state.modifications;
      });
  if (!refreshed) return sync_error_message(refreshed.error());
  return std::move(*refreshed);
}

AttemptResult run_attempt(Job& job, const int attempt_index) {
  auto body = fetch_manifest(*job.client, job.manifest_url, job.token);
  if (!body) return std::unexpected(body.error());
  const auto cancelled = [&job] { return job.token.is_cancelled(); };
  const auto manifest = files_manifest::parse_files_manifest(*body, cancelled);
  body->clear();
  body->shrink_to_fit();
  if (!manifest) return cancelled() ? sync_cancelled() : sync_error_message(manifest.error());

  const auto catalogue = files_manifest::build_modification_catalogue(manifest->files);
  const auto selections = refresh_catalogue(job, catalogue);
  if (!selections) return std::unexpected(selections.error());
  set_state(job, [](LauncherState& state) {
    state.status = "Preparing selected realm and mod files...";
  });

  const auto desired =
      files_manifest::build_desired_files(*manifest, job.realm, *selections, cancelled);
  if (!desired) return cancelled() ? sync_cancelled() : sync_error_message(desired.error());
  InstalledState inventory = read_inventory(job.context->app_data_dir, job.root);

  auto checked = check_game_folder(job, *desired, inventory);
  if (!checked) return std::unexpected(checked.error());

  Guarded<InstalledState> shared_inventory(std::move(inventory));
  const std::uint64_t n = checked->downloads.size();
  DownloadStage stage{.app = job.app,
                      .context = job.context,
                      .client = *job.client,
                      .manifest_url = job.manifest_url,
                      .root = job.root,
                      .token = job.token.child(),
                      .inventory = shared_inventory,
                      .total = n};
  set_state(job, [n](LauncherState& state) {
    state.operation.reset();
    state.progress = Progress{0, n};
    state.status = fmt::format("Downloading {} missing or changed files...", n);
  });
  const auto outcomes = download_files(checked->downloads, stage);

  if (job.token.is_cancelled()) return sync_cancelled();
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
  if (published_change) {
    job.last_published_change = published_change;
    if (attempt_index < kMaxAttempts - 1) {
      set_state(job, [](LauncherState& state) {
        state.download.reset();
        state.status = "Published files changed; refreshing files.xml and retrying...";
      });
      if (!runtime::sleep_unless_cancelled(kRetryPause, job.token)) return sync_cancelled();
    }
    return PublishedChange{};
  }
  if (job.token.is_cancelled()) return sync_cancelled();

  const auto kept = remove_stale_files(job, *desired, shared_inventory);
  if (!kept) return std::unexpected(kept.error());

  if (job.token.is_cancelled()) return sync_cancelled();
  const LastSync last_sync{.critical_checked = checked->critical_checked,
                           .normal_checked = checked->normal_checked,
                           .completed_at = milliseconds_since_epoch()};
  set_state(job, [&, kept_count = *kept](LauncherState& state) {
    state.ready = true;
    state.syncing = false;
    state.operation.reset();
    state.download.reset();
    state.progress = Progress{n, n};
    state.last_sync = last_sync;
    state.status =
        kept_count == 0
            ? std::string("Files are up to date.")
            : fmt::format(
                  "Files are up to date; kept {} modified files removed from the inventory.",
                  kept_count);
  });
  return std::nullopt;
}

SyncResult<> prepare(Job& job) {
  const std::string& configured = job.context->config.manifest_url;
  if (!is_https_url(configured))
    return sync_error_message("Configure an HTTPS files.xml URL first.");
  const auto folder = current_install_dir(*job.context);
  if (!folder) return sync_error_message("Choose your game folder first.");
  if (auto made = run_file_operation([path = *folder] { return create_folders(path); }); !made) {
    return made;
  }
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

SyncResult<> perform_sync(const std::shared_ptr<LauncherContext>& context,
                          const runtime::CancellationToken& token, const shell::AppHandle& app,
                          const std::string& realm, const bool full_check) {
  Job job;
  job.context = context;
  job.app = app;
  job.token = token;
  job.realm = realm;
  job.full_check = full_check;
  if (auto prepared = prepare(job); !prepared) return prepared;
  for (int attempt = 0;; ++attempt) {
    if (attempt == kMaxAttempts) {
      return sync_error_message(fmt::format(
          "The hosted files do not match files.xml: {}. Try again after the upload finishes.",
          job.last_published_change.value_or("")));
    }
    if (token.is_cancelled()) return sync_cancelled();
    const auto result = run_attempt(job, attempt);
    if (!result) return std::unexpected(result.error());
    if (!result->has_value()) return {};
  }
}

}  // namespace launcher
