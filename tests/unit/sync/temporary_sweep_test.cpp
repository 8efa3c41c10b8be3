// What a killed launcher leaves behind, and what a later job removes: the
// temporaries of processes that are gone, never those of a running one, and
// nothing reached through a link.
#include "sync/temporary_sweep.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/temp_folder.hpp"
#include "sync/inventory.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// The id of a process that has ended and been reaped.
pid_t ended_process_id() {
  // The child ends at once through _exit, and waitpid reaps it. Its id then names no running
  // process and is not a zombie the parent still holds.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  EXPECT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// Every entry under `folder`, links listed but not followed.
std::set<std::string> tree(const fs::path& folder) {
  // Paths are relative to `folder` with '/' separators. The default iterator does not descend
  // through directory links, so "linked" appears without its contents.
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.insert(entry.path().lexically_relative(folder).generic_string());
  }
  return names;
}

// A download temporary's owner is read only from the form ".morrowgate-<pid>-<n>-<n>.zst" or
// ".tmp". The pid must be positive, fit in 31 bits and have no sign or leading zero. The other two
// fields must be non-empty digits, and the prefix is case-sensitive.
TEST(TemporarySweep, DownloadTemporaryNamesGiveTheirProcessOnlyInTheLaunchersForm) {
  struct Case {
    std::string name;
    std::optional<pid_t> owner;
  };
  const std::vector<Case> cases = {
      {".morrowgate-123-1700000000000000000-0.zst", 123},
      {".morrowgate-123-0-17.tmp", 123},
      {".morrowgate-2147483647-1-2.zst", 2147483647},
      {".morrowgate-2147483648-1-2.zst", std::nullopt},  // beyond any process id
      {".morrowgate-99999999999999999999-1-2.zst", std::nullopt},
      {".morrowgate-0-1-2.zst", std::nullopt},  // kill(0) would mean the process group
      {".morrowgate-012-1-2.zst", std::nullopt},
      {".morrowgate-+12-1-2.zst", std::nullopt},
      {".morrowgate--12-1-2.zst", std::nullopt},
      {".morrowgate-12-1.zst", std::nullopt},
      {".morrowgate-12-1-2-3.zst", std::nullopt},
      {".morrowgate-12-1-.tmp", std::nullopt},
      {".morrowgate-12--2.tmp", std::nullopt},
      {".morrowgate-12-x-2.tmp", std::nullopt},
      {".morrowgate-12-1-2.zip", std::nullopt},
      {".morrowgate-12-1-2.zst.bak", std::nullopt},
      {".morrowgate-.zst", std::nullopt},
      {"morrowgate-12-1-2.zst", std::nullopt},
      {".Morrowgate-12-1-2.zst", std::nullopt},
      {"readme.txt", std::nullopt},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(download_temporary_owner(test.name), test.owner) << test.name;
  }
}

// A replacement temporary is "<target>.<pid>.tmp", where the pid is a positive decimal number.
// With no pid, a zero, a sign, letters or a trailing suffix there is no match. owner is only
// compared when a target is expected.
TEST(TemporarySweep, ReplacementTemporaryNamesGiveTheirTargetAndProcess) {
  struct Case {
    std::string name;
    std::optional<std::string> target;
    pid_t owner = 0;
  };
  const std::vector<Case> cases = {
      {"launcher-state.json.4242.tmp", "launcher-state.json", 4242},
      {"ab.json.1.tmp", "ab.json", 1},
      {"launcher-state.json.tmp", std::nullopt},
      {"launcher-state.json.0.tmp", std::nullopt},
      {"launcher-state.json.-5.tmp", std::nullopt},
      {"launcher-state.json.12a.tmp", std::nullopt},
      {".12.tmp", std::nullopt},
      {"launcher-state.json.Ab12Cd", std::nullopt},  // what earlier versions left
      {"launcher-state.json.12.tmp.old", std::nullopt},
  };
  for (const auto& test : cases) {
    const auto parsed = replacement_temporary(test.name);
    ASSERT_EQ(parsed.has_value(), test.target.has_value()) << test.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->target, *test.target) << test.name;
    EXPECT_EQ(parsed->owner, test.owner) << test.name;
  }
}

// The sweep removes the ended process's .zst at the top and its .tmp three levels down. It keeps
// the live process's file, the other names, a folder that only looks like a temporary (emptied of
// the temporary inside it) and a link named like one. It leaves the now-empty folders in place.
TEST(TemporarySweep, RemovesOnlyTheFilesOfEndedProcessesAndNeverGoesThroughALink) {
  const TempFolder folder;
  const fs::path game = folder / "game";
  const fs::path outside = folder / "outside";
  const std::string dead = std::to_string(ended_process_id());
  const std::string live = std::to_string(::getpid());
  const std::string dead_zst = ".morrowgate-" + dead + "-1-0.zst";
  const std::string dead_tmp = ".morrowgate-" + dead + "-1-0.tmp";

  write_file(game / dead_zst, "packed");
  write_file(game / "system/deep/er" / dead_tmp, "unpacked");
  write_file(game / "system" / (".morrowgate-" + live + "-1-0.zst"), "in use");
  write_file(game / "readme.txt", "mine");
  write_file(game / (".morrowgate-" + dead + "-notes.txt"), "mine too");
  // A folder of that form is nobody's temporary; what it holds is looked at.
  write_file(game / (".morrowgate-" + dead + "-2-0.zst") / dead_zst, "packed");
  // The same name outside the game folder, reachable only through the two links, must survive with
  // its content unchanged.
  write_file(outside / dead_zst, "not the game's");
  fs::create_directory_symlink(outside, game / "linked");
  fs::create_symlink(outside / dead_zst, game / (".morrowgate-" + dead + "-3-0.zst"));

  sweep_download_temporaries(game, runtime::CancellationToken());

  EXPECT_EQ(tree(game), (std::set<std::string>{
                            ".morrowgate-" + dead + "-2-0.zst",
                            ".morrowgate-" + dead + "-3-0.zst",
                            ".morrowgate-" + dead + "-notes.txt",
                            "linked",
                            "readme.txt",
                            "system",
                            "system/.morrowgate-" + live + "-1-0.zst",
                            "system/deep",
                            "system/deep/er",
                        }));
  EXPECT_EQ(names_in(outside), std::vector<std::string>{dead_zst});
  EXPECT_EQ(read_file(outside / dead_zst), "not the game's");
}

TEST(TemporarySweep, AtomicWritesCarryTheirProcessAndEndedOnesAreSwept) {
  const TempFolder folder;
  const fs::path app_data = folder / "data";
  const fs::path game = folder / "game";
  fs::create_directories(game);
  const fs::path inventory = inventory_path(app_data, game);
  const std::string dead = std::to_string(ended_process_id());
  const std::string live = std::to_string(::getpid());

  // A leftover under this process's own name is taken over by its next
  // write; nothing else is left beside the inventory.
  write_file(inventory.string() + "." + live + ".tmp", "half");
  ASSERT_TRUE(write_inventory(app_data, game, InstalledState{}));
  EXPECT_EQ(names_in(inventory.parent_path()),
            std::vector<std::string>{inventory.filename().string()});

  // Leftovers of ended processes for the inventory and for launcher-state.json are swept. A live
  // process's state write and a .tmp beside launch.log are kept, so only known targets are judged.
  const std::string inventory_leftover = inventory.filename().string() + "." + dead + ".tmp";
  write_file(inventory.parent_path() / inventory_leftover, "half");
  write_file(app_data / ("launcher-state.json." + dead + ".tmp"), "half");
  write_file(app_data / ("launcher-state.json." + live + ".tmp"), "being written");
  write_file(app_data / ("launch.log." + dead + ".tmp"), "not ours to judge");

  sweep_left_over_temporaries(app_data, game, runtime::CancellationToken());

  EXPECT_EQ(names_in(inventory.parent_path()),
            std::vector<std::string>{inventory.filename().string()});
  // named-updater is the only other entry expected in app_data.
  EXPECT_EQ(names_in(app_data),
            (std::vector<std::string>{"launch.log." + dead + ".tmp",
                                      "launcher-state.json." + live + ".tmp", "named-updater"}));
}

}  // namespace
}  // namespace launcher
