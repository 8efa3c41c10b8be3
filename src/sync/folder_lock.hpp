#pragma once

#include <filesystem>
#include <functional>
#include <utility>

#include "runtime/cancellation.hpp"
#include "state/launcher_state.hpp"
#include "support/file_descriptor.hpp"
#include "sync/sync_error.hpp"

namespace launcher::inline sync {

// A job's hold on one game folder, so that two launchers never change one
// folder and its inventory at the same time. It is an advisory lock (flock)
// on a file of the folder's own in the inventories' folder, released when
// this goes away or when the process ends, however it ends.
class FolderLock {
 public:
  FolderLock(FileDescriptor file, bool waited) : file_(std::move(file)), waited_(waited) {}

  // Whether another holder had to be waited for first.
  bool waited() const { return waited_; }

 private:
  FileDescriptor file_;
  bool waited_ = false;
};

// "locks/{inventory name without .json}.lock" in the inventory's folder: one
// per canonical game folder.
std::filesystem::path folder_lock_path(const std::filesystem::path& app_data_dir,
                                       const std::filesystem::path& canonical_game_folder);

// Takes the lock of the game folder `canonical_game_folder`. When another
// holder has it, `on_wait` runs once and the lock is tried again after short
// pauses until it is free or `token` is cancelled. Error: cancelled, or the
// operating system's text when the lock file cannot be opened or locked.
[[nodiscard]] SyncResult<FolderLock> lock_game_folder(
    const std::filesystem::path& app_data_dir, const std::filesystem::path& canonical_game_folder,
    const runtime::CancellationToken& token, const std::function<void()>& on_wait);

// The job's hold on its game folder `root`, held until the job ends. While
// another launcher has the folder the status says so; once it is free the
// status is the job's first again.
[[nodiscard]] SyncResult<FolderLock> hold_game_folder(LauncherContext& context,
                                                      const std::filesystem::path& root,
                                                      const runtime::CancellationToken& token);

}  // namespace launcher::inline sync
