#include "self_update/update_helper.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fakes/eventually.hpp"
#include "fakes/temp_folder.hpp"
#include "launch/launch_log.hpp"
#include "platform/launched_process.hpp"
#include "self_update/update_job.hpp"
#include "support/file_descriptor.hpp"
#include "support/file_identity.hpp"
#include "support/os_error.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"

extern char** environ;

namespace launcher {
namespace {

using namespace std::chrono_literals;
using testing::names_in;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

using testing::eventually;

// The old launcher is a script that leaves a mark in its working folder, so
// a test sees that it, and not the new one, was started again.
constexpr std::string_view kOldLauncher = "#!/bin/sh\n: > old-launcher-ran\n";
constexpr std::string_view kOldLauncherMark = "old-launcher-ran";

// The new launcher must pass the executable check, so it is a real program
// that does nothing when the helper starts it.
const std::string& runnable_launcher() {
  static const std::string bytes = read_file("/bin/true");
  return bytes;
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

std::optional<std::string> content_of(const std::filesystem::path& path) {
  if (!std::filesystem::is_regular_file(path)) return std::nullopt;
  return read_file(path);
}

// What a path holds, by name: a failure then reads better than the bytes of
// a program.
constexpr std::string_view kNothing = "nothing";
constexpr std::string_view kOld = "the old launcher";
constexpr std::string_view kNew = "the new launcher";

std::string_view launcher_at(const std::filesystem::path& path) {
  const std::optional<std::string> content = content_of(path);
  if (!content) return entry_exists(path) ? "no file" : kNothing;
  if (*content == kOldLauncher) return kOld;
  if (*content == runnable_launcher()) return kNew;
  return "other bytes";
}

void write_executable(const std::filesystem::path& path, std::string_view bytes) {
  write_file(path, bytes);
  std::filesystem::permissions(path, std::filesystem::perms(0755));
}

// The messages of the launch log, without their time and process prefix.
std::vector<std::string> log_messages(const std::filesystem::path& folder) {
  std::vector<std::string> messages;
  if (!entry_exists(launch_log_path(folder))) return messages;
  const std::string log = read_file(launch_log_path(folder));
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = log.find('\n', start);
    const std::string line = log.substr(start, end - start);
    const std::size_t pid = line.find(" pid=");
    const std::size_t message = pid == std::string::npos ? pid : line.find(' ', pid + 1);
    messages.push_back(message == std::string::npos ? line : line.substr(message + 1));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return messages;
}

// A real process standing in for the launcher the helper waits for. Left as
// a zombie once it has ended, as the launcher is for the helper (which is no
// parent of it), until the test reaps it.
class LauncherProcess {
 public:
  explicit LauncherProcess(const std::string& seconds) {
    std::string program = "/bin/sleep";
    std::string duration = seconds;
    char* const arguments[] = {program.data(), duration.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, arguments, environ) != 0) {
      pid_ = -1;
    }
  }
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;
  ~LauncherProcess() {
    end();
    reap();
  }

  bool started() const { return pid_ > 0; }
  std::uint32_t id() const { return static_cast<std::uint32_t>(pid_); }
  void end() {
    if (pid_ > 0 && !reaped_) kill(pid_, SIGKILL);
  }
  void reap() {
    if (pid_ <= 0 || reaped_) return;
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// One hand-over's files: the launcher's folder with the old launcher, the
// staged new one and where the backup goes; the application data folder with
// the job file, its markers and the log.
class HandOver {
 public:
  HandOver() {
    std::filesystem::create_directories(app_data);
    write_executable(target, kOldLauncher);
    write_executable(staged, runnable_launcher());
  }

  // A job made from the launcher that stands at the target now.
  Job job(std::uint32_t pid) const {
    return Job{pid,      target, staged, backup, sha256_hex(runnable_launcher()),
               app_data, file_identity_text(*file_identity(target))};
  }

  void write_job(const Job& job) const {
    const nlohmann::json json = {{"pid", job.pid},
                                 {"target", job.target.string()},
                                 {"staged", job.staged.string()},
                                 {"backup", job.backup.string()},
                                 {"sha256", job.sha256},
                                 {"app_data", job.app_data.string()},
                                 {"target_identity", job.target_identity}};
    write_file(job_file, json.dump());
  }

  // The crash-safety promise: a whole launcher, old or new, at the target;
  // the new one at the target or still staged; a backup, if any, whole.
  void expect_a_launcher_in_place() const {
    const std::string_view at_target = launcher_at(target);
    EXPECT_TRUE(at_target == kOld || at_target == kNew) << "the target holds " << at_target;
    EXPECT_TRUE(at_target == kNew || launcher_at(staged) == kNew) << "the new launcher is lost";
    if (entry_exists(backup)) {
      EXPECT_EQ(launcher_at(backup), kOld);
    }
  }

  const TempFolder temp;
  const std::filesystem::path install = temp / "install";
  const std::filesystem::path target = install / "launcher";
  const std::filesystem::path staged = install / "launcher.v2.0.0.77.tmp";
  const std::filesystem::path backup = install / "launcher_old.exe";
  const std::filesystem::path app_data = temp / "app";
  const std::filesystem::path job_file = app_data / "launcher-update-job-77.json";
  const std::filesystem::path commit_marker = app_data / "launcher-update-job-77.commit";
  const std::filesystem::path ready_marker = app_data / "launcher-update-job-77.ready";
  // A file of the player's that a link at one of the helper's names leads to.
  const std::filesystem::path player_file = temp / "notes of the player.txt";
};

constexpr std::string_view kPlayerText = "my own notes, keep!";

// A file with the same bytes as `path` put in its place: another file under
// the same name, as another update or the player would leave it.
void replace_with_copy(const std::filesystem::path& path) {
  const std::filesystem::path copy = path.string() + ".copy";
  write_executable(copy, read_file(path));
  std::filesystem::rename(copy, path);
}

UpdateHelperOptions quick_options() {
  UpdateHelperOptions options;
  options.rename_pause = 1ms;
  return options;
}

// How the launcher that the helper waits for lives, and how long the helper
// waits for it.
struct LauncherLife {
  std::string_view runs_for;  // seconds, as /bin/sleep takes them
  bool ended = false;         // before the helper starts: a zombie by the time it looks
  bool reaped = false;        // and reaped: its id names no process
  std::chrono::milliseconds helper_wait = 10s;
};

// Still running when the helper starts waiting.
constexpr LauncherLife kExitsDuringWait{.runs_for = "0.3"};
constexpr LauncherLife kAlreadyEnded{.runs_for = "60", .ended = true};
// Outlasts the helper's wait.
constexpr LauncherLife kKeepsRunning{.runs_for = "60", .helper_wait = 300ms};
constexpr LauncherLife kGone{.runs_for = "60", .ended = true, .reaped = true};

// What a case changes in the hand-over's files and its job before the job is
// written.
using Arrange = void (*)(const HandOver& files, Job& job);

void as_released(const HandOver& /*files*/, Job& /*job*/) {}

// The backup's name is taken by a folder with files in it.
void stale_backup_folder(const HandOver& files, Job& /*job*/) {
  write_file(files.backup / "keep", "x");
}

// The staged file no longer has the released digest.
void staged_changed(const HandOver& files, Job& /*job*/) {
  write_executable(files.staged, runnable_launcher() + "!");
}

// The job names another backup than the target's own.
void wrong_backup(const HandOver& files, Job& job) {
  job.backup = files.install / "other_old.exe";
}

// The staged file is not beside the target.
void staged_elsewhere(const HandOver& files, Job& job) {
  job.staged = files.install / "downloads" / "launcher.tmp";
  write_executable(job.staged, runnable_launcher());
}

// Another file, same bytes, at the target since the job was made.
void target_replaced(const HandOver& files, Job& /*job*/) {
  replace_with_copy(files.target);
}

// The target's file itself rewritten since the job was made.
void target_rewritten(const HandOver& files, Job& /*job*/) {
  write_executable(files.target, "#!/bin/sh\n");
}

// A link to a good download stands at the staged name.
void staged_is_a_link(const HandOver& files, Job& /*job*/) {
  const std::filesystem::path elsewhere = files.temp / "download";
  write_executable(elsewhere, runnable_launcher());
  std::filesystem::remove(files.staged);
  std::filesystem::create_symlink(elsewhere, files.staged);
}

// A link to the player's file stands at the ready marker's name.
void ready_is_a_link(const HandOver& files, Job& /*job*/) {
  std::filesystem::create_symlink(files.player_file, files.ready_marker);
}

// A link to the player's file has the commit marker's name (the case is not
// committed).
void commit_is_a_link(const HandOver& files, Job& /*job*/) {
  std::filesystem::create_symlink(files.player_file, files.commit_marker);
}

struct HelperCase {
  std::string_view name;

  // The hand-over.
  LauncherLife launcher = kAlreadyEnded;
  bool committed = true;
  Arrange arrange = as_released;
  // Files that vanish once the backup is on disk, before the staged rename.
  std::vector<const std::filesystem::path HandOver::*> vanish = {};
  // The staged file is put back, same bytes, as another file at that moment.
  bool staged_swapped = false;

  // What the helper leaves. The result's log message; "{backup}" stands for
  // the backup's path.
  std::string result = "";
  bool restarted = false;  // "Launcher restart: started" follows the result
  std::string_view at_target = kOld;
  // Checked only where given: what stands at the backup's and the staged
  // file's names.
  std::optional<std::string_view> at_backup = std::nullopt;
  std::optional<std::string_view> at_staged = std::nullopt;
  // The ready marker said "ready" while the files were being replaced.
  bool marked_ready = false;
  // Something still stands at the backup's name after a replacement that
  // never began.
  bool backup_name_taken = false;
};

TEST(UpdateHelper, ReplacesTheLauncherOnlyOnceItHasExitedAndStartsWhateverStandsThere) {
  const std::vector<HelperCase> cases = {
      {.name = "replaced",
       .launcher = kExitsDuringWait,
       .result = "Ok(())",
       .restarted = true,
       .at_target = kNew,
       .at_backup = kOld,
       .at_staged = kNothing,
       .marked_ready = true},
      {.name = "launcher keeps running",
       .launcher = kKeepsRunning,
       .result = R"(Err("Original updater did not exit within 120 seconds; no files replaced."))"},
      {.name = "not committed",
       .committed = false,
       .result = R"(Err("Update was not committed; no files replaced."))"},
      {.name = "launcher already gone",
       .launcher = kGone,
       .result = "Err(\"" + os_error_text(ESRCH) + "\")"},
      {.name = "staged file vanishes before its rename",
       .vanish = {&HandOver::staged},
       .result =
           "Err(\"Replacement failed; original updater restored: " + os_error_text(ENOENT) + "\")",
       .restarted = true},
      {.name = "target and staged file vanish: the backup goes back",
       .vanish = {&HandOver::staged, &HandOver::target},
       .result =
           "Err(\"Replacement failed; original updater restored: " + os_error_text(ENOENT) + "\")",
       .restarted = true},
      {.name = "everything vanishes: the player is told where the backup was",
       .vanish = {&HandOver::staged, &HandOver::target, &HandOver::backup},
       .result = "Err(\"Replacement failed (" + os_error_text(ENOENT) +
                 "); restore {backup} manually (" + os_error_text(ENOENT) + ")\")",
       .at_target = kNothing},
      {.name = "old backup cannot be removed",
       .arrange = stale_backup_folder,
       .result = "Err(\"Cannot remove previous updater backup: " + os_error_text(EISDIR) + "\")",
       .restarted = true,
       .backup_name_taken = true},
      {.name = "staged file changed",
       .arrange = staged_changed,
       .result = "Err(\"The downloaded updater checksum does not match the release JSON. Retry "
                 "after the release upload finishes.\")"},
      {.name = "foreign backup path",
       .arrange = wrong_backup,
       .result = R"(Err("Invalid launcher replacement paths"))",
       .restarted = true},
      {.name = "staged file in another folder",
       .arrange = staged_elsewhere,
       .result = R"(Err("Invalid launcher replacement paths"))",
       .restarted = true},
      {.name = "another launcher at the target since the job was made",
       .arrange = target_replaced,
       .result = "Err(\"The launcher executable is no longer the one this update was made from; no "
                 "files replaced.\")",
       .restarted = true},
      {.name = "the target rewritten since the job was made",
       .arrange = target_rewritten,
       .result = "Err(\"The launcher executable is no longer the one this update was made from; no "
                 "files replaced.\")",
       .restarted = true,
       .at_target = "other bytes"},
      {.name = "staged file swapped after its second check",
       .staged_swapped = true,
       .result = "Err(\"Replacement failed; original updater restored: The downloaded update "
                 "changed after its check.\")",
       .restarted = true},
      {.name = "staged name is a link",
       .arrange = staged_is_a_link,
       .result = R"(Err("The downloaded update is not a regular file."))"},
      {.name = "ready marker name is a link",
       .launcher = kExitsDuringWait,
       .arrange = ready_is_a_link,
       .result = "Ok(())",
       .restarted = true,
       .at_target = kNew,
       .at_backup = kOld,
       .at_staged = kNothing,
       .marked_ready = true},
      {.name = "commit marker name is a link",
       .committed = false,
       .arrange = commit_is_a_link,
       .result = R"(Err("Update was not committed; no files replaced."))"},
  };
  for (const HelperCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HandOver files;
    LauncherProcess launcher{std::string(c.launcher.runs_for)};
    ASSERT_TRUE(launcher.started());
    if (c.launcher.ended) launcher.end();
    if (c.launcher.reaped) launcher.reap();

    Job job = files.job(launcher.id());
    write_file(files.player_file, kPlayerText);
    c.arrange(files, job);
    files.write_job(job);
    if (c.committed) write_file(files.commit_marker, "");

    UpdateHelperOptions options = quick_options();
    options.launcher_wait = c.launcher.helper_wait;
    std::optional<std::string> ready_while_replacing;
    options.after_step = [&](std::string_view step) {
      if (!ready_while_replacing) ready_while_replacing = content_of(files.ready_marker);
      if (step != "backup-synced") return;
      for (const auto file : c.vanish) std::filesystem::remove(files.*file);
      if (c.staged_swapped) replace_with_copy(files.staged);
    };
    run_update_helper(files.job_file, options);

    std::string result = c.result;
    if (const auto at = result.find("{backup}"); at != std::string::npos) {
      result.replace(at, 8, path_to_text(files.backup));
    }
    std::vector<std::string> expected_log = {"Launcher replacement result: " + result};
    if (c.restarted) expected_log.push_back("Launcher restart: started");
    EXPECT_EQ(log_messages(files.app_data), expected_log);
    // The job and both markers are gone whatever happened.
    EXPECT_EQ(names_in(files.app_data),
              (std::vector<std::string>{std::string(kLaunchLogLockName),
                                        std::string(kLaunchLogName)}));
    if (ready_while_replacing) {
      EXPECT_EQ(*ready_while_replacing, "ready");
    }
    EXPECT_EQ(read_file(files.player_file), kPlayerText) << "written through a link";

    EXPECT_EQ(launcher_at(files.target), c.at_target);
    if (c.marked_ready) {
      EXPECT_EQ(ready_while_replacing, "ready");
    }
    if (c.at_backup) {
      EXPECT_EQ(launcher_at(files.backup), *c.at_backup);
    }
    if (c.at_staged) {
      EXPECT_EQ(launcher_at(files.staged), *c.at_staged);
    }
    // Only a replacement that never began leaves the staged file and no backup.
    if (!ready_while_replacing && c.at_target == kOld) {
      EXPECT_TRUE(entry_exists(files.staged));
      EXPECT_EQ(entry_exists(files.backup), c.backup_name_taken);
    }
    // A restart with the old launcher in place starts the old one again.
    if (c.restarted && c.at_target == kOld) {
      EXPECT_TRUE(eventually([&] { return entry_exists(files.install / kOldLauncherMark); }))
          << "the old launcher was not started again";
    }
  }
}

// A program for this very machine that the system still refuses to start:
// the running test's own ELF header, with a program-header size no loader
// takes.
std::string unstartable_launcher() {
  std::string header = testing::read_file_start("/proc/self/exe", 64);
  const bool wide = header[4] == 2;  // ELFCLASS64
  const std::size_t program_header_size_at = wide ? 54 : 42;
  header[program_header_size_at] = '\0';
  header[program_header_size_at + 1] = '\0';
  return header;
}

TEST(UpdateHelper, PutsTheOldLauncherBackWhenTheNewOneCannotStart) {
  const HandOver files;
  const std::string bytes = unstartable_launcher();
  write_executable(files.staged, bytes);
  Job job = files.job(0);
  job.sha256 = sha256_hex(bytes);
  LauncherProcess launcher("60");
  ASSERT_TRUE(launcher.started());
  launcher.end();
  job.pid = launcher.id();
  files.write_job(job);
  write_file(files.commit_marker, "");

  run_update_helper(files.job_file, quick_options());

  EXPECT_EQ(log_messages(files.app_data),
            (std::vector<std::string>{"Launcher replacement result: Ok(())",
                                      "Launcher restart: " + os_error_text(ENOEXEC),
                                      "Launcher backup restore result: Ok(())",
                                      "Launcher restart: started"}));
  EXPECT_EQ(launcher_at(files.target), kOld);
  EXPECT_EQ(launcher_at(files.backup), kNothing);
  EXPECT_TRUE(eventually([&] { return entry_exists(files.install / kOldLauncherMark); }))
      << "the old launcher was not started again";
}

TEST(UpdateHelper, SaysWhenItCannotHoldItsJobAndHandsOverAllTheSame) {
  const HandOver files;
  LauncherProcess launcher("60");
  ASSERT_TRUE(launcher.started());
  launcher.end();
  files.write_job(files.job(launcher.id()));
  write_file(files.commit_marker, "");
  // Held the way a starting launcher holds it for a moment to see whether a
  // helper still owns it.
  const FileDescriptor other_hold(::open(files.job_file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(other_hold.valid());
  ASSERT_EQ(::flock(other_hold.get(), LOCK_EX | LOCK_NB), 0);

  run_update_helper(files.job_file, quick_options());

  EXPECT_EQ(log_messages(files.app_data),
            (std::vector<std::string>{"Launcher update helper could not lock its job file " +
                                          path_to_text(files.job_file) + ": " +
                                          os_error_text(EWOULDBLOCK),
                                      "Launcher replacement result: Ok(())",
                                      "Launcher restart: started"}));
  EXPECT_EQ(launcher_at(files.target), kNew);
  EXPECT_EQ(launcher_at(files.backup), kOld);
}

TEST(UpdateHelper, WithoutAReadableJobLeavesEverythingAsItIs) {
  const struct {
    std::string_view name;
    std::optional<std::string_view> job_text;  // none: no job file at all
  } cases[] = {{"no job file", std::nullopt}, {"not a job", "{\"pid\":"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HandOver files;
    write_file(files.commit_marker, "");
    if (c.job_text) write_file(files.job_file, *c.job_text);
    const std::vector<std::string> before = names_in(files.app_data);

    run_update_helper(files.job_file, quick_options());

    EXPECT_EQ(names_in(files.app_data), before);
    EXPECT_EQ(names_in(files.install),
              (std::vector<std::string>{"launcher", "launcher.v2.0.0.77.tmp"}));
    EXPECT_EQ(launcher_at(files.target), kOld);
  }
}

TEST(UpdateHelper, TellsPathsApartByTheirComponents) {
  const struct {
    std::string_view name;
    std::string_view staged;  // relative to the launcher's folder
    std::string_view backup;
    bool accepted;
  } cases[] = {
      {"repeated separators and dots", ".//launcher.v2.0.0.77.tmp", "./launcher_old.exe/", true},
      {"staged is the target", "./launcher", "launcher_old.exe", false},
      {"backup differs in case", "launcher.v2.0.0.77.tmp", "Launcher_old.exe", false},
      {"staged one folder down", "sub/launcher.v2.0.0.77.tmp", "launcher_old.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HandOver files;
    Job job = files.job(1);
    job.staged = files.install.string() + "/" + std::string(c.staged);
    job.backup = files.install.string() + "/" + std::string(c.backup);
    if (!entry_exists(job.staged)) write_executable(job.staged, runnable_launcher());

    const auto replaced = replace_launcher_executable(job, quick_options());

    if (c.accepted) {
      EXPECT_TRUE(replaced.has_value()) << replaced.error();
      EXPECT_EQ(launcher_at(files.target), kNew);
    } else {
      EXPECT_EQ(replaced, std::unexpected(std::string("Invalid launcher replacement paths")));
      EXPECT_EQ(launcher_at(files.target), kOld);
      EXPECT_EQ(launcher_at(files.backup), kNothing);
    }
  }
}

// A folder with a file in it cannot be renamed over, like a file another
// process holds; the tests let that error count as one that passes.
TEST(RenameWithRetry, RetriesTransientErrorsUpToTheLimit) {
  const struct {
    std::string_view name;
    int attempts;
    std::optional<int> clear_on_check;  // the obstacle goes away at this check
    bool transient;
    bool renamed;
    int checks;  // asked only when another attempt could follow
  } cases[] = {
      {"clears after two attempts", 21, 2, true, true, 2},
      {"never clears", 4, std::nullopt, true, false, 3},
      {"not transient", 21, std::nullopt, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder folder;
    const std::filesystem::path from = folder / "new";
    const std::filesystem::path to = folder / "old";
    write_file(from, "new bytes");
    write_file(to / "held", "x");

    int checks = 0;
    UpdateHelperOptions options = quick_options();
    options.rename_attempts = c.attempts;
    options.rename_transient = [&](int code) {
      EXPECT_EQ(code, EISDIR);
      if (++checks == c.clear_on_check) std::filesystem::remove_all(to);
      return c.transient;
    };
    const auto renamed = rename_with_retry(from, to, options);

    EXPECT_EQ(checks, c.checks);
    if (c.renamed) {
      EXPECT_TRUE(renamed.has_value()) << renamed.error().text;
      EXPECT_EQ(content_of(to), "new bytes");
    } else {
      EXPECT_EQ(renamed, std::unexpected(platform::OsError{os_error_text(EISDIR), EISDIR}));
      EXPECT_EQ(content_of(from), "new bytes");
    }
  }
}

// Ends a child that does not finish in time, so a hang fails the test
// instead of stopping it; the status, or none after a hang.
std::optional<int> wait_for_child(pid_t pid) {
  int status = 0;
  const bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (ended) return status;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return std::nullopt;
}

// A forked child may only do what is safe while no other thread of ours
// held a lock at the fork; the detached-start reaper is the one thread the
// other tests may have left, and it ends on its own.
bool single_threaded() {
  return eventually([] {
    std::size_t threads = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
      ++threads;
    }
    return threads == 1;
  });
}

// The replacement of a launcher folder that also holds a backup of an
// earlier update, step names as the replacement reports them.
std::vector<std::string> replacement_steps() {
  const HandOver files;
  write_file(files.backup, "older launcher");
  std::vector<std::string> steps;
  UpdateHelperOptions options = quick_options();
  options.after_step = [&](std::string_view step) { steps.emplace_back(step); };
  const auto replaced = replace_launcher_executable(files.job(1), options);
  EXPECT_TRUE(replaced.has_value()) << replaced.error();
  return steps;
}

TEST(ReplaceLauncherExecutable, ReportsEachFileOperation) {
  EXPECT_EQ(replacement_steps(),
            (std::vector<std::string>{"backup-removed", "backup-linked", "backup-synced",
                                      "staged-renamed", "folder-synced"}));
}

// Wherever the helper dies, a launcher stands at the target.
TEST(ReplaceLauncherExecutable, LeavesALauncherInPlaceWhereverTheHelperDies) {
  for (const std::string& crash_step : replacement_steps()) {
    SCOPED_TRACE(crash_step);
    const HandOver files;
    write_file(files.backup, "older launcher");
    ASSERT_TRUE(single_threaded());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      UpdateHelperOptions options = quick_options();
      options.after_step = [&](std::string_view step) {
        if (step == crash_step) _exit(9);
      };
      static_cast<void>(replace_launcher_executable(files.job(1), options));
      _exit(0);
    }
    const std::optional<int> status = wait_for_child(child);
    ASSERT_TRUE(status.has_value()) << "the replacement hung";
    ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 9) << "never reached the step";
    files.expect_a_launcher_in_place();
  }
}

// The old design's fatal instant: the backup made, the new launcher not yet
// in place. A helper killed there, by a signal it cannot catch, loses nothing.
TEST(ReplaceLauncherExecutable, KilledBetweenBackupAndRenameLeavesTheOldLauncher) {
  const HandOver files;
  int to_parent[2];
  int to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  const FileDescriptor from_child(to_parent[0]);
  const FileDescriptor never_written(to_child[1]);
  ASSERT_TRUE(single_threaded());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only the parent's ends stay open elsewhere, so a parent that gives up
    // early ends this child's wait too.
    close(to_parent[0]);
    close(to_child[1]);
    UpdateHelperOptions options = quick_options();
    options.after_step = [&](std::string_view step) {
      if (step != "backup-synced") return;
      // Tells the parent where it is, then blocks until it is killed.
      char byte = '!';
      if (write(to_parent[1], &byte, 1) != 1) _exit(1);
      while (read(to_child[0], &byte, 1) != 0) {
      }
      _exit(2);
    };
    static_cast<void>(replace_launcher_executable(files.job(1), options));
    _exit(0);
  }
  close(to_parent[1]);
  close(to_child[0]);

  char byte = 0;
  ASSERT_EQ(read(from_child.get(), &byte, 1), 1) << "the child ended before the step";
  ASSERT_EQ(kill(child, SIGKILL), 0);
  const std::optional<int> status = wait_for_child(child);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);

  files.expect_a_launcher_in_place();
  EXPECT_EQ(launcher_at(files.target), kOld);
  EXPECT_EQ(launcher_at(files.backup), kOld);
}

}  // namespace
}  // namespace launcher
