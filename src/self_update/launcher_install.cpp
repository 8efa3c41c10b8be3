/*
 * Downloads a new launcher into a staged file beside the running executable, checks it against the
 * offered SHA-256, and hands it to a detached helper copy of the launcher, which does the
 * replacement. install_launcher_update runs the steps in a fixed order: check the offer, create
 * the staged file exclusively, download and fsync it, verify it, write the helper's copy and job
 * file, start the helper with the folder lock's descriptor, wait for its ready marker, then write
 * the commit marker and exit. StagedFileGuard unlinks the staged file on every error return after
 * that file is created, and lets it stay once the commit marker is written. The caller gets the
 * folder lock first from lock_executable_folder; a busy folder is an error there, while a folder
 * that could not be locked is carried as failure text and refused when the install starts.
 */
#include "self_update/launcher_install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <thread>
#include <variant>

#include "launch/launch_log.hpp"
#include "platform/unfollowed_files.hpp"
#include "runtime/blocking_pool.hpp"
#include "self_update/launcher_check.hpp"
#include "self_update/semantic_version.hpp"
#include "self_update/update_job.hpp"
#include "support/copy_contents.hpp"
#include "support/file_descriptor.hpp"
#include "support/file_identity.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/try.hpp"
#include "support/write_all.hpp"
#include "sync/http_client.hpp"
#include "sync/http_status.hpp"

namespace launcher::inline self_update {
namespace {

// Shared by the announced-length check and the running byte count, so either way the player reads
// the same sentence.
constexpr std::string_view kTooLarge = "Updater download exceeds 100 MiB.";

// Deletes the staged file on every way out, unless the hand-over was committed.
class StagedFileGuard {
 public:
  explicit StagedFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  StagedFileGuard(const StagedFileGuard&) = delete;
  StagedFileGuard& operator=(const StagedFileGuard&) = delete;
  // Unlink errors are ignored here. This runs on every early return of install_launcher_update
  // through LAUNCHER_TRY or LAUNCHER_ASSIGN_OR_RETURN.
  ~StagedFileGuard() {
    if (!keep_) (void)::unlink(path_.c_str());
  }
  // Called only in commit_hand_over, after the commit marker exists, because the helper then
  // renames the staged file into place.
  void keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

// Streams the response into the staged file, never past the limit.
class DownloadReceiver final : public HttpReceiver {
 public:
  // url_ is a reference, so the url string must outlive the receiver; in download_to it is the
  // caller's string, which does.
  DownloadReceiver(const std::string& url, int fd) : url_(url), fd_(fd) {}

  // The limit is inclusive: an announced 104857600 bytes (exactly 100 MiB) passes, and 104857601
  // is refused before any body is written.
  bool on_announced_length(std::uint64_t length) override {
    if (length <= kLauncherDownloadLimit) return true;
    failure_ = std::string(kTooLarge);
    return false;
  }

  bool on_head(long status) override {
    // Only 400 through 599 count as failures, so 404 is refused while 200 or 304 returns true.
    if (status < 400 || status > 599) return true;
    failure_ = http_error_status_text(status, url_);
    return false;
  }

  bool on_body(std::string_view chunk) override {
    // The total is raised before the write, so a chunk that would cross the limit is not written
    // at all. For example, 104857000 bytes received plus a 1000-byte chunk gives 104858000, which
    // is refused.
    received_ += chunk.size();
    if (received_ > kLauncherDownloadLimit) {
      failure_ = std::string(kTooLarge);
      return false;
    }
    if (auto written = write_all(fd_, chunk); !written) {
      failure_ = std::move(written.error());
      return false;
    }
    return true;
  }

  void on_end(const TransferEnd& end) override {
    ended_ = true;
    // When end.stopped is set, its error text is not taken, so a reason a callback recorded
    // earlier stands.
    if (!end.stopped && end.error) failure_ = *end.error;
  }

  void on_cancelled() override {
    ended_ = true;
    failure_ = "request cancelled";
  }

  // download_to uses this as the condition that ends client->run.
  bool ended() const { return ended_; }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  const std::string& url_;
  const int fd_;
  std::uint64_t received_ = 0;
  std::optional<std::string> failure_;
  bool ended_ = false;
};

// The one download_time_limit (180000 ms by default) serves as the connect, read and total timeout
// alike. The outcome rests only on failure(): any reason recorded by a callback, the end or
// cancellation becomes the error.
std::expected<void, std::string> download_to(const std::string& url, int fd,
                                             const LauncherInstallOptions& options) {
  LAUNCHER_ASSIGN_OR_RETURN(const auto client,
                            HttpClient::create({.connect_timeout = options.download_time_limit,
                                                .read_timeout = options.download_time_limit,
                                                .total_timeout = options.download_time_limit,
                                                .user_agent = std::nullopt}));
  DownloadReceiver receiver(url, fd);
  client->start(url, receiver);
  client->run(runtime::CancellationToken(), [&receiver] { return receiver.ended(); });
  if (receiver.failure()) return std::unexpected(*receiver.failure());
  return {};
}

// The permission bits of the running launcher, which its successor and its
// helper copy get too.
mode_t executable_mode(const std::filesystem::path& executable) {
  struct stat info {};
  // A launcher whose mode cannot be read falls back to 0755.
  if (::stat(executable.c_str(), &info) != 0) return 0755;
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits: for example, 0100755 gives 0755.
  return info.st_mode & 07777;
}

std::expected<void, std::string> remove_entry_if_present(const std::filesystem::path& path) {
  struct stat info {};
  // lstat does not follow a link, so a link at the name is removed itself. Any lstat failure, not
  // only a missing entry, is taken to mean there is nothing to remove.
  if (::lstat(path.c_str(), &info) != 0) return {};
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_os_error_text());
  return {};
}

// A link planted at the helper copy's name must not have the launcher
// written over what it points to.
std::expected<void, std::string> copy_executable(const std::filesystem::path& from,
                                                 const std::filesystem::path& to, mode_t mode) {
  const FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.valid()) return std::unexpected(last_os_error_text());
  LAUNCHER_ASSIGN_OR_RETURN(auto copy, platform::create_fresh_file(to, mode));
  LAUNCHER_TRY(copy_contents(source.get(), copy.get()));
  // Sets exactly the launcher's bits, whatever the creation left.
  if (::fchmod(copy.get(), mode) != 0) return std::unexpected(last_os_error_text());
  // Checked because a write error can first show up at close.
  if (!copy.close()) return std::unexpected(last_os_error_text());
  return {};
}

// Serves both a folder that could not be locked and a staged file that could not be created.
std::string cannot_write_beside(const std::string& reason) {
  return fmt::format(
      "Cannot write beside the updater: {}. If this folder is protected, run the updater as "
      "administrator.",
      reason);
}

// What the offer and the running launcher give the install, checked before
// anything is written.
struct CheckedInstall {
  SemanticVersion version;
  std::string sha256;
  // This launcher's own process id. It names the staged file and the update files, and the helper
  // waits on it to exit.
  std::uint32_t pid = 0;
  std::filesystem::path staged;
  mode_t mode = 0;
};

// The checks run in order (sha256 present, its text valid, the version parsed, the executable and
// its identity known), and nothing is written if any of them fails.
std::expected<CheckedInstall, std::string> check_install(const LauncherContext& context,
                                                         const LauncherUpdate& update) {
  if (!update.sha256) {
    return std::unexpected(
        std::string("The launcher JSON is missing sha256. Publish a complete release JSON first."));
  }
  LAUNCHER_TRY(validate_sha256_text(*update.sha256));
  LAUNCHER_ASSIGN_OR_RETURN(auto version, parse_semantic_version(update.version));
  if (!context.launcher_executable || !context.launcher_executable_identity) {
    return std::unexpected(std::string("Cannot locate the running launcher executable"));
  }
  const std::filesystem::path& executable = *context.launcher_executable;
  const auto pid = static_cast<std::uint32_t>(::getpid());
  // The staged name depends on the executable, the version and the process id, so two launchers
  // with different ids stage under different names.
  LAUNCHER_ASSIGN_OR_RETURN(auto staged, staged_file_path(executable, version, pid));
  return CheckedInstall{.version = std::move(version),
                        .sha256 = *update.sha256,
                        .pid = pid,
                        .staged = std::move(staged),
                        .mode = executable_mode(executable)};
}

std::expected<FileDescriptor, std::string> create_staged_file(const CheckedInstall& install) {
  // O_EXCL with O_NOFOLLOW makes an existing file or link at the staged name fail the open rather
  // than be reused or followed. Because the guard is made only after this succeeds, it never
  // deletes a file this call did not create.
  FileDescriptor file(::open(install.staged.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, install.mode));
  if (!file.valid()) return std::unexpected(cannot_write_beside(last_os_error_text()));
  return file;
}

// The new launcher into the staged file, on the disk and closed once this
// returns.
std::expected<void, std::string> download_staged_file(FileDescriptor& file,
                                                      const CheckedInstall& install,
                                                      const std::string& url,
                                                      const LauncherInstallOptions& options) {
  // Exactly the launcher's bits, whatever the creation mask took away.
  if (::fchmod(file.get(), install.mode) != 0) return std::unexpected(last_os_error_text());
  LAUNCHER_TRY(download_to(url, file.get(), options));
  // The fsync runs through spawn_blocking and is waited for before the close, so the downloaded
  // bytes are on disk before verification and hand-over.
  LAUNCHER_TRY(runtime::spawn_blocking([fd = file.get()]() -> std::expected<void, std::string> {
                 if (::fsync(fd) != 0) return std::unexpected(last_os_error_text());
                 return {};
               }).wait_result());
  if (!file.close()) return std::unexpected(last_os_error_text());
  return {};
}

// The helper's own copy of the launcher and the job it is to carry out.
std::expected<UpdateFiles, std::string> prepare_helper(const LauncherContext& context,
                                                       const CheckedInstall& install) {
  // check_install has already refused a missing executable or identity, so this dereference and
  // the one in the job depend on it running first.
  const std::filesystem::path& executable = *context.launcher_executable;
  LAUNCHER_ASSIGN_OR_RETURN(const auto backup, backup_path(executable));
  const Job job{.pid = install.pid,
                .target = executable,
                .staged = install.staged,
                .backup = backup,
                .sha256 = install.sha256,
                .app_data = context.app_data_dir,
                .target_identity = file_identity_text(*context.launcher_executable_identity)};
  UpdateFiles files = update_files(context.app_data_dir, install.pid);

  // Markers of an earlier run with the same process id must not be taken for
  // this helper's answer.
  LAUNCHER_TRY(remove_entry_if_present(files.ready_marker));
  LAUNCHER_TRY(remove_entry_if_present(files.commit_marker));
  // The helper is started from this copy, not from the target it replaces.
  if (auto copied = copy_executable(executable, files.helper_copy, install.mode); !copied) {
    return std::unexpected(fmt::format("Cannot prepare updater helper: {}", copied.error()));
  }
  LAUNCHER_ASSIGN_OR_RETURN(const auto job_text, write_update_job(job));
  // The job file is written last, after the helper copy is in place.
  LAUNCHER_TRY(platform::write_fresh_file(files.job_file, job_text));
  return files;
}

std::expected<platform::LaunchedProcess, std::string> start_helper(
    const LauncherContext& context, const UpdateFiles& files, const ExecutableFolderLock& folder) {
  // The helper holds the folder from here until it ends, whatever becomes of
  // this launcher.
  auto helper = platform::spawn_detached(
      files.helper_copy, {std::string(kUpdateHelperSwitch), path_to_text(files.job_file)},
      context.app_data_dir,
      folder.lock ? std::optional<int>(folder.lock->descriptor()) : std::nullopt);
  if (!helper) {
    return std::unexpected(fmt::format("Cannot start updater helper: {}", helper.error().text));
  }
  return std::move(*helper);
}

// Error: the helper ended, or could not be asked, before it was ready; or it
// did not become ready in the attempts given.
std::expected<void, std::string> wait_until_helper_ready(platform::LaunchedProcess& helper,
                                                         const UpdateFiles& files,
                                                         const LauncherInstallOptions& options) {
  // Each attempt looks for the ready marker before polling, so a helper that wrote the marker and
  // then exited still counts as ready. With the defaults, up to 100 checks with 100 ms pauses
  // allow about 10 seconds.
  for (int attempt = 1; attempt <= options.handshake_attempts; ++attempt) {
    if (platform::is_regular_entry(files.ready_marker)) return {};
    const platform::PollResult polled = platform::try_wait_process(helper);
    if (const auto* failed = std::get_if<platform::PollError>(&polled)) {
      return std::unexpected(failed->text);
    }
    if (const auto* exited = std::get_if<platform::ExitStatus>(&polled)) {
      return std::unexpected(
          fmt::format("Updater helper exited before installation ({}). See launcher-launch.log.",
                      helper_exit_text(*exited)));
    }
    std::this_thread::sleep_for(options.handshake_pause);
  }
  return std::unexpected(
      std::string("Updater helper did not become ready; the original updater remains running."));
}

// Tells the ready helper to install, leaves it the staged file and ends the
// launcher for it.
std::expected<void, std::string> commit_hand_over(LauncherContext& context,
                                                  const UpdateFiles& files,
                                                  const CheckedInstall& install,
                                                  StagedFileGuard& guard,
                                                  const ExitLauncher& exit_launcher) {
  // The commit marker goes first. If writing it fails, the guard still removes the staged file,
  // the launcher does not exit, and the helper replaces nothing without this marker.
  LAUNCHER_TRY(platform::write_fresh_file(files.commit_marker, "install"));
  guard.keep();
  append_launch_log(context.app_data_dir,
                    fmt::format("Launcher update verified: version={}; closing for replacement",
                                semantic_version_text(install.version)));
  update_state(context, [](LauncherState& state) { state.status = "Restarting the updater..."; });
  // The return after this is reached only if exit_launcher returns.
  exit_launcher(0);
  return {};
}

}  // namespace

std::expected<ExecutableFolderLock, UpdateFolderBusy> lock_executable_folder(
    const LauncherContext& context) {
  const auto& executable = context.launcher_executable;
  // No executable or no parent gives an empty lock with no failure; check_install then refuses the
  // install.
  if (!executable || !executable->has_parent_path()) return ExecutableFolderLock{};
  auto locked = lock_update_folder(executable->parent_path());
  if (locked) return ExecutableFolderLock{.lock = std::move(*locked), .failure = std::nullopt};
  if (std::holds_alternative<UpdateFolderBusy>(locked.error())) {
    return std::unexpected(UpdateFolderBusy{});
  }
  // Any lock error other than busy is carried as text, so the caller can still be told why and the
  // install refuses before writing.
  return ExecutableFolderLock{.lock = std::nullopt,
                              .failure = std::get<std::string>(std::move(locked.error()))};
}

std::string helper_exit_text(const platform::ExitStatus& status) {
  // Codes with the top bit set print in lowercase hex, so 0x80000001 gives "exit code:
  // 0x80000001", while 1 gives "exit code: 1".
  if ((status.code & 0x80000000U) != 0) return fmt::format("exit code: 0x{:x}", status.code);
  return fmt::format("exit code: {}", status.code);
}

std::expected<void, std::string> install_launcher_update(LauncherContext& context,
                                                         const LauncherUpdate& update,
                                                         const ExecutableFolderLock& folder,
                                                         const ExitLauncher& exit_launcher,
                                                         const LauncherInstallOptions& options) {
  // A folder that takes no lock file takes no staged file either.
  if (folder.failure) return std::unexpected(cannot_write_beside(*folder.failure));
  // check_install runs before anything is created, so a bad offer leaves no file behind.
  LAUNCHER_ASSIGN_OR_RETURN(const auto install, check_install(context, update));
  LAUNCHER_ASSIGN_OR_RETURN(auto file, create_staged_file(install));
  StagedFileGuard guard(install.staged);
  LAUNCHER_TRY(download_staged_file(file, install, update.url, options));
  // The hash is checked against the file on disk after the fsync and close, before the helper is
  // prepared.
  LAUNCHER_TRY(verify_download_blocking(install.staged, install.sha256).wait_result());
  LAUNCHER_ASSIGN_OR_RETURN(const auto files, prepare_helper(context, install));
  LAUNCHER_ASSIGN_OR_RETURN(auto helper, start_helper(context, files, folder));
  // If the helper is not ready, the error return lets the guard unlink the staged file; no commit
  // marker is written.
  LAUNCHER_TRY(wait_until_helper_ready(helper, files, options));
  return commit_hand_over(context, files, install, guard, exit_launcher);
}

}  // namespace launcher::inline self_update
