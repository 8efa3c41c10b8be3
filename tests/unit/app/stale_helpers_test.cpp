/*
 * Tests the start-up sweeps that delete leftovers of self-updates. remove_stale_update_helpers is
 * checked against a table of file names and against subfolders, directories, a missing folder and
 * a file given in place of the folder. remove_stale_update_files is checked with job files and
 * staged executables whose names carry process ids. A forked and reaped child supplies the id of a
 * process that has ended, and the test's own id stands for one that runs. The last test runs the
 * update helper itself and calls the sweep from its after_step hook, so the sweep runs while the
 * helper is still at work.
 */
#include "app/stale_helpers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/launch_log_messages.hpp"
#include "fakes/temp_folder.hpp"
#include "self_update/update_folder_lock.hpp"
#include "self_update/update_helper.hpp"
#include "support/file_identity.hpp"
#include "support/sha256.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// One row of kNames: a file name and whether remove_stale_update_helpers must delete it.
struct NameCase {
  std::string_view name;
  bool deleted;
};

// Only copies the helper made of itself go; everything else in the folder is
// the player's or the launcher's own.
constexpr NameCase kNames[] = {
    {"launcher-update-helper-1234.exe", true},
    {"launcher-update-helper-7.exe", true},  // the shortest name that counts
    {"launcher-update-helper-0.exe", true},
    {"launcher-update-helper-00000000000000000000000000000001.exe", true},
    {"launcher-update-helper-.exe", false},
    {"launcher-update-helper-12a4.exe", false},
    {"launcher-update-helper--12.exe", false},
    {"launcher-update-helper-+12.exe", false},
    {"launcher-update-helper- 12.exe", false},
    {"launcher-update-helper-\xd9\xa1\xd9\xa2.exe", false},  // Arabic-Indic digits
    {"launcher-update-helper-12.EXE", false},
    {"Launcher-update-helper-12.exe", false},
    {"launcher-update-helper-12.exe.old", false},
    {"launcher-update-helper-12.exe ", false},
    {"old-launcher-update-helper-12.exe", false},
    {"launcher-update-helper-12", false},
    {"launcher-update-helper.exe", false},
    {"launcher-update-job-1.json", false},
    {"launcher-state.json", false},
};

// Every row is written into one folder and swept at once, then checked one by one; the streamed
// name shows which row failed.
TEST(RemoveStaleUpdateHelpers, DeletesExactlyTheHelperCopies) {
  const TempFolder folder;
  for (const NameCase& c : kNames) write_file(folder / c.name, "bytes");

  remove_stale_update_helpers(folder.path());

  for (const NameCase& c : kNames) {
    EXPECT_EQ(std::filesystem::exists(folder / c.name), !c.deleted) << c.name;
  }
}

// Only the folder's own entries are matched; the same name one level down survives.
TEST(RemoveStaleUpdateHelpers, LeavesCopiesInSubfoldersAlone) {
  const TempFolder folder;
  write_file(folder / "backup" / "launcher-update-helper-12.exe", "bytes");

  remove_stale_update_helpers(folder.path());

  EXPECT_TRUE(std::filesystem::exists(folder / "backup" / "launcher-update-helper-12.exe"));
}

// A matching name is not enough: a directory with that name survives the sweep.
TEST(RemoveStaleUpdateHelpers, AFolderWithAHelpersNameStays) {
  const TempFolder folder;
  std::filesystem::create_directory(folder / "launcher-update-helper-77.exe");

  remove_stale_update_helpers(folder.path());

  EXPECT_TRUE(std::filesystem::is_directory(folder / "launcher-update-helper-77.exe"));
}

// Sweeping a folder that does not exist must not throw, and must not create the folder.
TEST(RemoveStaleUpdateHelpers, AMissingFolderIsNoError) {
  const TempFolder folder;
  const std::filesystem::path missing = folder / "fail.morrowgate.launcher";

  remove_stale_update_helpers(missing);

  EXPECT_FALSE(std::filesystem::exists(missing));
}

// The path given is itself a regular file whose name matches the helper pattern, and it must
// survive.
TEST(RemoveStaleUpdateHelpers, AFileInPlaceOfTheFolderIsLeftAlone) {
  const TempFolder folder;
  const std::filesystem::path blocked = folder / "launcher-update-helper-12.exe";
  write_file(blocked, "bytes");

  remove_stale_update_helpers(blocked);

  EXPECT_TRUE(std::filesystem::is_regular_file(blocked));
}

// A process of this test that has ended and waits to be reaped (a zombie,
// which still counts as running), so that the test decides when its id
// names no process any more.
class EndedChild {
 public:
  // fork returns 0 in the child, which leaves at once through _exit so none of the test's exit
  // handlers run there. The parent keeps the id, and it stays taken until reap.
  EndedChild() : pid_(::fork()) {
    if (pid_ == 0) ::_exit(0);
  }
  EndedChild(const EndedChild&) = delete;
  EndedChild& operator=(const EndedChild&) = delete;
  // Reaps on destruction so that no zombie outlives the test; reaped_ keeps a second waitpid from
  // running.
  ~EndedChild() { reap(); }

  pid_t pid() const { return pid_; }
  std::string id() const { return std::to_string(pid_); }
  // A failed fork leaves pid_ at -1, and then nothing is waited for. After this call the id may
  // name no process, or a new one.
  void reap() {
    if (pid_ > 0 && !reaped_) ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }

 private:
  const pid_t pid_;
  bool reaped_ = false;
};

// The application data folder and the launcher's own folder of one player.
struct LauncherFolders {
  LauncherFolders() {
    fs::create_directories(data);
    write_file(executable, "#!/bin/sh\n");
  }

  // Members are initialised in declaration order, so temp must stay first: the three paths below
  // are built from it.
  const TempFolder temp;
  const fs::path data = temp / "data";
  const fs::path install = temp / "Launcher Folder";
  const fs::path executable = install / "brackwater-launcher";
};

TEST(RemoveStaleUpdateFiles, RemovesWhatLaunchersThatAreGoneLeftAndNothingElse) {
  const LauncherFolders folders;
  // Reaped at once, so the id of ended names a launcher that is gone; the test's own pid names one
  // that still runs.
  EndedChild ended;
  ended.reap();
  const std::string gone = ended.id();
  const std::string running = std::to_string(::getpid());
  const fs::path elsewhere = folders.temp / "elsewhere";
  write_file(elsewhere, "the player's");

  const std::vector<std::string> removed_data = {
      "launcher-update-job-" + gone + ".json",
      "launcher-update-job-" + gone + ".ready",
      "launcher-update-job-" + gone + ".commit",
      "launcher-update-helper-" + gone + ".exe",
  };
  // These must survive. The job files of the running id stay. "0" plus the gone id shows the id is
  // matched as text, not as a number. The .json.bak and .tmp endings are not the sweep's.
  const std::vector<std::string> kept_data = {
      "launcher-update-job-" + running + ".json",
      "launcher-update-job-" + running + ".ready",
      "launcher-update-job-" + running + ".commit",
      "launcher-update-job-0" + gone + ".json",
      "launcher-update-job-" + gone + ".json.bak",
      "launcher-update-job-" + gone + ".tmp",
      "launcher-state.json",
  };
  for (const auto& name : removed_data) write_file(folders.data / name, "");
  for (const auto& name : kept_data) write_file(folders.data / name, "{}");
  // A link or a folder of such a name is not the launcher's file.
  const std::string linked_marker = "launcher-update-job-" + gone + "0.ready";
  fs::create_symlink(elsewhere, folders.data / linked_marker);

  // Staged copies are named after the executable, then a version (which may carry pre-release and
  // build parts), then the id, then .tmp.
  const std::vector<std::string> removed_beside = {
      "brackwater-launcher.v0.6.0." + gone + ".tmp",
      "brackwater-launcher.v0.6.0-rc.1+b7." + gone + ".tmp",
  };
  // Kept: the running id, a version with a leading zero in a part, an extra suffix, another
  // program's prefix, and a job file sitting in the install folder rather than the data folder.
  const std::vector<std::string> kept_beside = {
      "brackwater-launcher",
      "brackwater-launcher_old.exe",
      "brackwater-launcher.v0.6.0." + running + ".tmp",
      "brackwater-launcher.v06.0.0." + gone + ".tmp",
      "brackwater-launcher.v0.6.0." + gone + ".tmp.part",
      "other-launcher.v0.6.0." + gone + ".tmp",
      "launcher-update-job-" + gone + ".json",
  };
  for (const auto& name : removed_beside) write_file(folders.install / name, "partial");
  for (const auto& name : kept_beside) write_file(folders.install / name, "bytes");
  const std::string linked_staged = "brackwater-launcher.v0.7.0." + gone + ".tmp";
  fs::create_symlink(elsewhere, folders.install / linked_staged);
  const std::string folder_staged = "brackwater-launcher.v0.8.0." + gone + ".tmp";
  fs::create_directory(folders.install / folder_staged);

  remove_stale_update_files(folders.data, folders.executable);

  // The expected lists are sorted because names_in's result is compared as a whole.
  std::vector<std::string> expected_data = kept_data;
  expected_data.push_back(linked_marker);
  std::sort(expected_data.begin(), expected_data.end());
  EXPECT_EQ(names_in(folders.data), expected_data);
  std::vector<std::string> expected_beside = kept_beside;
  expected_beside.push_back(linked_staged);
  expected_beside.push_back(folder_staged);
  std::sort(expected_beside.begin(), expected_beside.end());
  EXPECT_EQ(names_in(folders.install), expected_beside);
  EXPECT_EQ(read_file(elsewhere), "the player's");
}

// With no executable path, the install folder is not looked at, but the data folder is still
// emptied of the gone launcher's job file.
TEST(RemoveStaleUpdateFiles, WithoutAKnownExecutableOnlyTheDataFolderIsSwept) {
  const LauncherFolders folders;
  EndedChild ended;
  ended.reap();
  const std::string staged = "brackwater-launcher.v0.6.0." + ended.id() + ".tmp";
  write_file(folders.install / staged, "partial");
  write_file(folders.data / ("launcher-update-job-" + ended.id() + ".json"), "");

  remove_stale_update_files(folders.data, std::nullopt);

  EXPECT_TRUE(names_in(folders.data).empty());
  EXPECT_TRUE(fs::exists(folders.install / staged));
}

// The launcher has ended, its helper is still at work: a launcher started
// now (by the player, say) must leave the helper's files alone.
TEST(RemoveStaleUpdateFiles, LeavesTheFilesOfAHelperAtWork) {
  const LauncherFolders folders;
  // The bytes of /bin/true are the new launcher, so the helper's restart starts a real program
  // that exits at once.
  const std::string new_launcher = read_file("/bin/true");
  // Not reaped yet: while the job is written and the helper starts, the launcher's id still names
  // a process.
  EndedChild launcher;
  const fs::path staged =
      folders.install / ("brackwater-launcher.v0.6.0." + launcher.id() + ".tmp");
  write_file(staged, new_launcher);
  // Made executable so the helper can start it once it is in place.
  fs::permissions(staged, fs::perms(0755));
  const fs::path job_file = folders.data / ("launcher-update-job-" + launcher.id() + ".json");
  // sha256 is taken over the staged bytes, and target_identity over the executable as it is before
  // the update.
  const Job job{.pid = static_cast<std::uint32_t>(launcher.pid()),
                .target = folders.executable,
                .staged = staged,
                .backup = folders.install / "brackwater-launcher_old.exe",
                .sha256 = sha256_hex(new_launcher),
                .app_data = folders.data,
                .target_identity = file_identity_text(*file_identity(folders.executable))};
  write_file(job_file, *write_update_job(job));
  write_file(folders.data / ("launcher-update-job-" + launcher.id() + ".commit"), "install");
  // What the launcher handed its helper: the hold on the executable's folder.
  const auto handed_on = lock_update_folder(folders.install);
  ASSERT_TRUE(handed_on.has_value());

  std::vector<std::string> left_for_the_helper;
  UpdateHelperOptions options;
  // At "backup-linked" the launcher is reaped, so its id names no process. The sweep runs there
  // and must still leave the job's files and the staged copy.
  options.after_step = [&](std::string_view step) {
    if (step != "backup-linked") return;
    launcher.reap();
    remove_stale_update_files(folders.data, folders.executable);
    left_for_the_helper = names_in(folders.data);
    EXPECT_TRUE(fs::exists(staged));
  };
  run_update_helper(job_file, options);

  // The .ready file was written by the helper, not by the test.
  EXPECT_EQ(left_for_the_helper,
            (std::vector<std::string>{"launcher-update-job-" + launcher.id() + ".commit",
                                      "launcher-update-job-" + launcher.id() + ".json",
                                      "launcher-update-job-" + launcher.id() + ".ready"}));
  // The update still completed after the sweep: the executable now holds the staged bytes.
  EXPECT_EQ(read_file(folders.executable), new_launcher);
  const auto log = testing::launch_log_messages(folders.data / "launcher-launch.log");
  EXPECT_EQ(log, (std::vector<std::string>{"Launcher replacement result: Ok(())",
                                           "Launcher restart: started"}));
}

}  // namespace
}  // namespace launcher
