#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files_manifest/desired_files.hpp"
#include "platform/folder_handle.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/guarded.hpp"
#include "state/launcher_state.hpp"
#include "sync/game_folder_names.hpp"
#include "sync/http_client.hpp"
#include "sync/inventory.hpp"
#include "sync/inventory_saver.hpp"
#include "sync/sync_error.hpp"

namespace launcher::inline sync {

// Entries of the wanted set (destination key and file), in the order the
// check found them. The set holds them for as long as the stage runs: a
// client of tens of thousands of files would otherwise be held twice.
using DownloadList = std::vector<const files_manifest::DesiredFiles::value_type*>;

// What every file of one download stage shares.
struct DownloadStage {
  std::shared_ptr<LauncherContext> context;
  HttpClient& client;
  std::string manifest_url;  // parsed and normalised
  std::filesystem::path root;
  runtime::CancellationToken token;  // the stage's own; the first failing file cancels it
  Guarded<InstalledState>& inventory;
  std::atomic<std::uint64_t> completed{0};
  std::uint64_t total = 0;
  // Puts the bytes of the installed files on the device of the open game
  // folder before an inventory save vouches for them (a power cut must not
  // leave a recorded file of the right size with other bytes).
  InventorySaver::MakeDurable make_durable = platform::sync_file_system;
  // The game folder's names as the job's check found them.
  std::shared_ptr<GameFolderNames> names = std::make_shared<GameFolderNames>();
  // Why the game's program was installed without its execute mode, when the
  // game folder refused it (the operating system's text); set by the stage.
  std::optional<std::string> mode_refusal = std::nullopt;
};

inline constexpr int kMaxFilesInFlight = 4;

// A packed file of at most this many bytes is received into memory rather
// than into a temporary file beside its destination.
inline constexpr std::uint64_t kPackedInMemoryLimit = 64 * 1024;

// Fetches, checks and installs the listed files, at most four at a time,
// started in list order, on the calling thread (blocking steps go to the
// blocking pool). Each installed file is recorded in the inventory at once;
// the inventory reaches the disk as InventorySaver says while files complete,
// and always once more when the stage ends, before this returns. Result: one
// outcome per file, in the order the files finished; a failed save fails the
// file that completed last.
[[nodiscard]] std::vector<DownloadResult> download_files(const DownloadList& list,
                                                         DownloadStage& stage);

}  // namespace launcher::inline sync
