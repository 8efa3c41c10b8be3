#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "support/file_descriptor.hpp"

namespace launcher::inline self_update {

// One update of the launcher per executable folder at a time, across
// processes: an advisory lock (flock) on this file in the folder, held from
// the download until the update helper ends (the helper is given the
// descriptor, so the lock outlives the launcher that exits for it). The
// file lives with the files it guards, the executable, its backup and the
// staged download, so every launcher that could replace them sees the same
// lock, whatever its user, its data folder or the path it came by.
inline constexpr std::string_view kUpdateFolderLockName = "launcher-update.lock";

// The hold on the executable's folder; released when it goes away, or when
// every process it was passed to has ended.
class UpdateFolderLock {
 public:
  explicit UpdateFolderLock(FileDescriptor file) : file_(std::move(file)) {}
  int descriptor() const { return file_.get(); }

 private:
  FileDescriptor file_;
};

// Another launcher, or the helper of an earlier update, holds the folder.
struct UpdateFolderBusy {};

// Takes the lock of `folder` without waiting, creating its file when there is
// none yet (a link at its name is not followed). Error: busy, or the
// operating system's text.
[[nodiscard]] std::expected<UpdateFolderLock, std::variant<UpdateFolderBusy, std::string>>
lock_update_folder(const std::filesystem::path& folder);

// Whether an update of `folder` may be under way: its lock is held, or
// cannot be told. No lock file means no update ever took it.
bool update_folder_in_use(const std::filesystem::path& folder);

// Whether the update helper of `job_file` still runs: it holds the job file
// (a shared lock) for its whole life, which outlasts the launcher whose
// process id names the job's files.
bool update_job_in_use(const std::filesystem::path& job_file);

}  // namespace launcher::inline self_update
