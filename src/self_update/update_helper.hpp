#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/launched_process.hpp"
#include "self_update/update_job.hpp"

namespace launcher::inline self_update {

// Limits of the helper; tests shorten them.
struct UpdateHelperOptions {
  std::chrono::milliseconds launcher_wait{120'000};
  int rename_attempts = 21;
  std::chrono::milliseconds rename_pause{250};
  // Whether a failed rename's error code is worth another attempt; the
  // platform's transient codes unless a test says otherwise. Asked only when
  // another attempt could follow.
  std::function<bool(int code)> rename_transient;
  // Called after each file operation of the replacement with its name; a
  // test may end the process there. In order: "backup-removed" (only when an
  // earlier backup stood there), "backup-linked" or, where the filesystem
  // refuses hard links, "backup-copied" and "backup-renamed"; then
  // "backup-synced", "staged-renamed", "folder-synced". After a failed
  // staged rename with no target left: "backup-restored", "restore-synced".
  std::function<void(std::string_view step)> after_step;
};

// The helper mode: replaces the launcher's executable as the job file says and
// starts it again. It reports nothing to its caller; every outcome ends the
// process with code 0.
void run_update_helper(const std::filesystem::path& job_file,
                       const UpdateHelperOptions& options = {});

// Puts the staged file in the target's place, keeping the old one as the
// backup; a launcher stands at the target at every instant.
[[nodiscard]] std::expected<void, std::string> replace_launcher_executable(
    const Job& job, const UpdateHelperOptions& options = {});

// A rename over an existing file, retried while its error is transient.
[[nodiscard]] std::expected<void, platform::OsError> rename_with_retry(
    const std::filesystem::path& from, const std::filesystem::path& to,
    const UpdateHelperOptions& options = {});

}  // namespace launcher::inline self_update
