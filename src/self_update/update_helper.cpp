#include "self_update/update_helper.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "launch/launch_log.hpp"
#include "platform/launched_process.hpp"
#include "platform/process_wait.hpp"
#include "platform/unfollowed_files.hpp"
#include "self_update/launcher_check.hpp"
#include "self_update/update_job.hpp"
#include "support/copy_contents.hpp"
#include "support/file_descriptor.hpp"
#include "support/file_identity.hpp"
#include "support/file_lock.hpp"
#include "support/os_error.hpp"
#include "support/read_file.hpp"
#include "support/text.hpp"
#include "support/try.hpp"

namespace launcher::inline self_update {
namespace {

using platform::os_error;
using platform::OsError;

constexpr std::string_view kInvalidPaths = "Invalid launcher replacement paths";
// The wait is configurable for tests; the player always reads the launcher's
// own limit.
constexpr std::string_view kLauncherStillRunning =
    "Original updater did not exit within 120 seconds; no files replaced.";
constexpr std::string_view kNotCommitted = "Update was not committed; no files replaced.";
constexpr std::string_view kTargetChanged =
    "The launcher executable is no longer the one this update was made from; no files replaced.";
constexpr std::string_view kStagedChanged = "The downloaded update changed after its check.";
constexpr std::string_view kReadyMarkerContent = "ready";

void report_step(const UpdateHelperOptions& options, const std::string_view step) {
  if (options.after_step) options.after_step(step);
}

// What is left behind may only cost a stale file, never the outcome.
void remove_quietly(const std::filesystem::path& path) {
  static_cast<void>(::unlink(path.c_str()));
}

// The job names paths as the launcher wrote them; "a//b", "a/./b" and "a/b/"
// are one place, while case and every other character count.
std::filesystem::path comparable(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  if (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();
  return normal;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return comparable(a) == comparable(b);
}

// The folder whose entries the replacement changes; "." for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  const std::filesystem::path parent = comparable(path).parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// A rename or link is only durable once its folder is on disk; without this a
// crash right after a "successful" replacement could bring back either name.
std::expected<void, OsError> sync_folder(const std::filesystem::path& folder) {
  const FileDescriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!descriptor.valid()) return std::unexpected(os_error(errno));
  if (::fsync(descriptor.get()) != 0) return std::unexpected(os_error(errno));
  return {};
}

// `attempt` returns 0 or the error code of one try; the retry rule of every
// rename-like step of the replacement.
template <typename Attempt>
std::expected<void, OsError> with_retry(const UpdateHelperOptions& options, Attempt attempt) {
  for (int number = 1;; ++number) {
    const int code = attempt();
    if (code == 0) return {};
    // The predicate is asked only when another attempt could follow.
    const bool transient = number < options.rename_attempts &&
                           (options.rename_transient ? options.rename_transient(code)
                                                     : platform::transient_rename_error(code));
    if (!transient) return std::unexpected(os_error(code));
    std::this_thread::sleep_for(options.rename_pause);
  }
}

// Filesystems without hard links (FAT, some network shares) say so with one
// of these; anything else is a real failure that a copy would only repeat.
bool links_refused(const int code) {
  return code == EPERM || code == EXDEV || code == EMLINK || code == ENOTSUP ||
         code == EOPNOTSUPP || code == ENOSYS;
}

// The fallback where links are refused: a full copy under a temporary name,
// on disk before it takes the backup's name, so the backup is never partial.
std::expected<void, std::string> copy_to_backup(const std::filesystem::path& target,
                                                const std::filesystem::path& backup,
                                                const UpdateHelperOptions& options) {
  const FileDescriptor source(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.valid()) return std::unexpected(last_os_error_text());
  struct stat status {};
  if (::fstat(source.get(), &status) != 0) return std::unexpected(last_os_error_text());
  const mode_t permissions = status.st_mode & 07777;

  std::filesystem::path temporary = backup;
  temporary += "." + std::to_string(::getpid()) + ".tmp";
  // A copy an earlier helper of this id left behind is of no use.
  remove_quietly(temporary);
  FileDescriptor copy(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions));
  if (!copy.valid()) return std::unexpected(last_os_error_text());
  const auto written = [&]() -> std::expected<void, std::string> {
    LAUNCHER_TRY(copy_contents(source.get(), copy.get()));
    // The umask must not take the execute bits away from the old launcher.
    if (::fchmod(copy.get(), permissions) != 0) return std::unexpected(last_os_error_text());
    if (::fsync(copy.get()) != 0) return std::unexpected(last_os_error_text());
    if (!copy.close()) return std::unexpected(last_os_error_text());
    return {};
  }();
  if (!written) {
    remove_quietly(temporary);
    return written;
  }
  report_step(options, "backup-copied");

  if (auto renamed = rename_with_retry(temporary, backup, options); !renamed) {
    remove_quietly(temporary);
    return std::unexpected(renamed.error().text);
  }
  report_step(options, "backup-renamed");
  return {};
}

// The backup is made beside the target without moving it: the old design
// renamed the target away first, and a crash between that rename and the
// next one left the player with no launcher at all.
std::expected<void, std::string> back_up(const std::filesystem::path& target,
                                         const std::filesystem::path& backup,
                                         const UpdateHelperOptions& options) {
  const auto linked =
      with_retry(options, [&] { return ::link(target.c_str(), backup.c_str()) == 0 ? 0 : errno; });
  if (linked) {
    report_step(options, "backup-linked");
  } else if (linked.error().code && links_refused(*linked.error().code)) {
    LAUNCHER_TRY(copy_to_backup(target, backup, options));
  } else {
    return std::unexpected(linked.error().text);
  }
  if (auto synced = sync_folder(folder_of(target)); !synced) {
    return std::unexpected(synced.error().text);
  }
  report_step(options, "backup-synced");
  return {};
}

// Only reached when the staged file could not take the target's place.
std::string replacement_failure(const std::filesystem::path& target,
                                const std::filesystem::path& backup, const OsError& failure,
                                const UpdateHelperOptions& options) {
  const std::string restored = "Replacement failed; original updater restored: " + failure.text;
  // The target was never moved: whatever stands there now is left alone, and
  // the backup stays as a spare copy.
  if (platform::entry_exists(target)) return restored;
  auto moved_back = rename_with_retry(backup, target, options);
  if (!moved_back) {
    return "Replacement failed (" + failure.text + "); restore " + path_to_text(backup) +
           " manually (" + moved_back.error().text + ")";
  }
  report_step(options, "backup-restored");
  static_cast<void>(sync_folder(folder_of(target)));
  report_step(options, "restore-synced");
  return restored;
}

// Everything between a readable job and its log line. The launcher reads the
// ready marker as "the helper runs and holds your process", and writes the
// commit marker only once it has decided to exit for the update.
std::expected<void, std::string> hand_over(const Job& job, const std::filesystem::path& ready,
                                           const std::filesystem::path& commit,
                                           const UpdateHelperOptions& options) {
  LAUNCHER_TRY(check_downloaded_launcher(job.staged, job.sha256));
  const auto launcher = platform::open_process_for_wait(job.pid);
  if (!launcher) return std::unexpected(launcher.error().text);
  // Created new: a link planted at the marker's name must not have the
  // player's file it points to overwritten.
  if (auto written = platform::write_fresh_file(ready, kReadyMarkerContent); !written) {
    // A marker cut short would still read as "the helper holds you" and
    // lead to a restart beside a launcher that may still run.
    remove_quietly(ready);
    return written;
  }

  const auto waited = platform::wait_for_process_exit(*launcher, options.launcher_wait);
  if (!waited || *waited != platform::WaitOutcome::exited) {
    remove_quietly(ready);
    return std::unexpected(std::string(kLauncherStillRunning));
  }
  // Only the launcher's own marker counts, not a link to some file.
  if (!platform::is_regular_entry(commit)) {
    remove_quietly(ready);
    return std::unexpected(std::string(kNotCommitted));
  }
  return replace_launcher_executable(job, options);
}

std::string debug_form(const std::expected<void, std::string>& result) {
  return result ? "Ok(())" : "Err(" + debug_quoted(result.error()) + ")";
}

// Starts the launcher at the target and logs how that went.
bool start_launcher(const Job& job) {
  std::error_code ignored;
  const std::filesystem::path program = std::filesystem::absolute(job.target, ignored);
  // Dropped at once: the helper does not wait for the launcher it starts.
  const auto started = platform::spawn_detached(program, {}, program.parent_path());
  const std::string message = started ? std::string("started") : started.error().text;
  append_launch_log(job.app_data, "Launcher restart: " + message);
  return started.has_value();
}

// Whichever launcher stands at the target now, the new one or the old one
// put back, is what the player gets back. A new one that the system cannot
// start (built for another one, say) gives way to the one it replaced, which
// ran here until a moment ago.
void restart_launcher(const Job& job, const std::filesystem::path& ready, const bool replaced,
                      const UpdateHelperOptions& options) {
  if (!platform::entry_exists(ready) || !platform::entry_exists(job.target)) return;
  if (start_launcher(job) || !replaced) return;
  const auto restored = rename_with_retry(job.backup, job.target, options);
  append_launch_log(job.app_data,
                    "Launcher backup restore result: " +
                        debug_form(restored ? std::expected<void, std::string>()
                                            : std::unexpected(restored.error().text)));
  if (!restored) return;
  static_cast<void>(sync_folder(folder_of(job.target)));
  start_launcher(job);
}

}  // namespace

std::expected<void, platform::OsError> rename_with_retry(const std::filesystem::path& from,
                                                         const std::filesystem::path& to,
                                                         const UpdateHelperOptions& options) {
  return with_retry(options, [&] { return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; });
}

std::expected<void, std::string> replace_launcher_executable(const Job& job,
                                                             const UpdateHelperOptions& options) {
  if (same_path(job.target, job.staged)) return std::unexpected(std::string(kInvalidPaths));
  LAUNCHER_ASSIGN_OR_RETURN(const auto backup, backup_path(job.target));
  if (!same_path(job.backup, backup)) return std::unexpected(std::string(kInvalidPaths));
  if (comparable(job.target).parent_path() != comparable(job.staged).parent_path()) {
    return std::unexpected(std::string(kInvalidPaths));
  }
  // The file may have changed since the launcher checked it.
  LAUNCHER_ASSIGN_OR_RETURN(const auto checked,
                            check_downloaded_launcher_file(job.staged, job.sha256));
  // Another update, or the player, may have put a different launcher at the
  // target since this one started: that one is not this job's to replace,
  // nor to keep as the backup in place of the one the job was made from.
  const auto at_target = file_identity(job.target);
  if (!at_target || file_identity_text(*at_target) != job.target_identity) {
    return std::unexpected(std::string(kTargetChanged));
  }

  if (platform::entry_exists(backup)) {
    if (::unlink(backup.c_str()) != 0) {
      return std::unexpected("Cannot remove previous updater backup: " + last_os_error_text());
    }
    report_step(options, "backup-removed");
  }
  if (auto backed_up = back_up(job.target, backup, options); !backed_up) {
    return std::unexpected("Cannot back up the updater: " + backed_up.error());
  }

  // The rename moves whatever has the staged name now: it must still be the
  // file that was checked, not another one, nor a link, put there since. (A
  // name with nothing at all fails the rename, and is told as such.)
  if (const auto staged_now = file_identity(job.staged); staged_now && *staged_now != checked) {
    return std::unexpected(replacement_failure(
        job.target, backup, OsError{std::string(kStagedChanged), std::nullopt}, options));
  }
  // rename(2) swaps the name over at once: the target is the old launcher or
  // the new one, never neither.
  auto replaced = rename_with_retry(job.staged, job.target, options);
  if (!replaced) {
    return std::unexpected(replacement_failure(job.target, backup, replaced.error(), options));
  }
  report_step(options, "staged-renamed");
  // The new launcher is in place whatever this flush says; a failure only
  // means a crash now could bring the old one back, which still starts.
  static_cast<void>(sync_folder(folder_of(job.target)));
  report_step(options, "folder-synced");
  return {};
}

void run_update_helper(const std::filesystem::path& job_file, const UpdateHelperOptions& options) {
  // Held for the helper's whole life: a launcher that starts meanwhile leaves
  // the job's files to it, even once the launcher that wrote them is gone.
  // The job is read from the file held, not from whatever has the name by
  // then. Without a readable job there is nowhere to log and nothing to
  // restart.
  const FileDescriptor job_hold(::open(job_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!job_hold.valid()) return;
  const int unheld = flock_retrying(job_hold.get(), LOCK_SH | LOCK_NB);
  const auto bytes = read_whole_descriptor(job_hold.get());
  if (!bytes) return;
  const auto job = read_update_job(*bytes);
  if (!job) return;
  // Without the hold the hand-over goes on all the same, but a launcher
  // started meanwhile may take the job's files for left-overs: the log says
  // why an update went wrong then.
  if (unheld != 0) {
    append_launch_log(job->app_data, "Launcher update helper could not lock its job file " +
                                         path_to_text(job_file) + ": " + os_error_text(unheld));
  }

  const std::filesystem::path ready = ready_marker_path(job_file);
  const std::filesystem::path commit = commit_marker_path(job_file);
  const auto result = hand_over(*job, ready, commit, options);
  append_launch_log(job->app_data, "Launcher replacement result: " + debug_form(result));
  // The ready marker still stands only when the launcher gave up its place;
  // otherwise it may still run, and a second one would compete with it.
  restart_launcher(*job, ready, result.has_value(), options);

  remove_quietly(ready);
  remove_quietly(commit);
  remove_quietly(job_file);
}

}  // namespace launcher::inline self_update
