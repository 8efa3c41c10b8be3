// When the inventory reaches the disk while a job changes it, on a clock the
// test moves: what the saves of a job add up to, however slowly its changes
// come, and what a kill at any moment can lose.
#include "sync/inventory_saver.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/temp_folder.hpp"
#include "support/file_descriptor.hpp"
#include "support/os_error.hpp"
#include "sync/inventory.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using Clock = InventorySaver::Clock;
using testing::TempFolder;

std::string entry_key(const std::size_t i) {
  return "data/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".bin";
}

InstalledFile entry_file(const std::size_t i) {
  return InstalledFile{entry_key(i), std::string(64, "0123456789abcdef"[i % 16])};
}

// A saver on a temporary game folder whose clock and syncs the test owns.
struct SaverWorld {
  const TempFolder folder;
  const fs::path game = folder / "game";
  FileDescriptor game_folder;
  Clock::time_point now{};
  std::size_t syncs = 0;
  int sync_error = 0;  // what the next syncs fail with; 0: they succeed

  SaverWorld() {
    fs::create_directories(game);
    game_folder = FileDescriptor(::open(game.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  InventorySaver saver(const bool stored) {
    return InventorySaver({.app_data_dir = folder / "data",
                           .root = game,
                           .game_folder = game_folder.get(),
                           .make_durable = [this](int) -> std::expected<void, int> {
                             ++syncs;
                             if (sync_error != 0) return std::unexpected(sync_error);
                             return {};
                           },
                           .now = [this] { return now; }},
                          stored);
  }

  InstalledState on_disk() const { return read_inventory(folder / "data", game); }
};

// What the saves of one run wrote, and how far the file fell behind.
struct Written {
  std::size_t bytes = 0;
  std::size_t saves = 0;
  std::size_t most_behind = 0;  // changes in memory and not on disk, at their most
  std::size_t final_bytes = 0;
};

// Adds `count` entries one by one, `pace` apart, saving whenever a save is
// due, and once more at the end, as the work that changes a list does.
Written install_one_by_one(SaverWorld& world, const std::size_t count, const Clock::duration pace) {
  InventorySaver saver = world.saver(false);
  InstalledState inventory;
  Written written;
  std::size_t behind = 0;
  for (std::size_t i = 0; i < count; ++i) {
    world.now += pace;
    inventory.files.insert_or_assign(entry_key(i), entry_file(i));
    saver.vouched();
    written.most_behind = std::max(written.most_behind, ++behind);
    if (saver.due(inventory.files.size())) {
      written.bytes += inventory_text(inventory).size();
      ++written.saves;
      EXPECT_TRUE(saver.save(inventory));
      behind = 0;
    }
  }
  written.final_bytes = inventory_text(inventory).size();
  written.bytes += written.final_bytes;
  EXPECT_TRUE(saver.save(inventory));
  EXPECT_EQ(world.on_disk(), inventory);
  return written;
}

TEST(InventorySaver, TheSavesOfAnInstallAddUpToAFewTimesTheListWhateverItsPace) {
  constexpr std::size_t kEntries = 5'000;
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    const char* name;
    Clock::duration pace;
  };
  const std::vector<Case> cases = {
      {"all at once", Clock::duration::zero()},
      {"a file a millisecond", milliseconds(1)},
      {"one a save interval", kInventorySaveInterval},
      {"one every 25 seconds", seconds(25)},
      {"one an hour", hours(1)},
  };
  std::vector<Written> runs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaverWorld world;
    const Written written = install_one_by_one(world, kEntries, c.pace);
    // Each save carries at least a quarter of the list it writes, and the
    // end writes it once more.
    EXPECT_LE(written.bytes, (kInventoryChangeShare + 1) * written.final_bytes);
    // Every save vouches for files anew: each puts their bytes on the device
    // first, and only the saves do.
    EXPECT_EQ(world.syncs, written.saves + 1);
    runs.push_back(written);
  }
  // Slower than the interval, the changes alone decide: an hour a file
  // writes what 25 seconds a file writes, and the list on disk lacks at
  // most a quarter of it.
  EXPECT_EQ(runs[4].bytes, runs[3].bytes);
  EXPECT_EQ(runs[4].saves, runs[3].saves);
  EXPECT_LE(runs[4].most_behind, (kEntries + kInventoryChangeShare - 1) / kInventoryChangeShare);
  // Faster than the interval, saves are further apart still.
  EXPECT_EQ(runs[0].saves, 0U);
  EXPECT_LE(runs[1].saves, runs[2].saves);
  EXPECT_LE(runs[2].saves, runs[3].saves);
}

TEST(InventorySaver, ForgettingEntriesOneByOneSavesAFewTimesTheListAndNeverSyncs) {
  constexpr std::size_t kEntries = 2'000;
  SaverWorld world;
  InstalledState inventory;
  for (std::size_t i = 0; i < kEntries; ++i) inventory.files.emplace(entry_key(i), entry_file(i));
  ASSERT_TRUE(write_inventory(world.folder / "data", world.game, inventory));
  const std::size_t initial_bytes = inventory_text(inventory).size();

  InventorySaver saver = world.saver(true);
  EXPECT_FALSE(saver.unsaved());
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < kEntries; ++i) {
    world.now += std::chrono::minutes(1);
    saver.forgot(inventory.files.erase(entry_key(i)));
    if (saver.due(inventory.files.size())) {
      bytes += inventory_text(inventory).size();
      ASSERT_TRUE(saver.save(inventory));
      EXPECT_EQ(world.on_disk(), inventory);
    }
  }
  ASSERT_TRUE(saver.save(inventory));
  EXPECT_EQ(world.on_disk(), inventory);
  EXPECT_LE(bytes, (kInventoryChangeShare + 1) * initial_bytes);
  EXPECT_GT(bytes, 0U);
  EXPECT_EQ(world.syncs, 0U);
}

TEST(InventorySaver, NothingChangedNothingSavedAndAStoredFileThatDiffersIsSavedOnce) {
  SaverWorld world;
  const fs::path file = inventory_path(world.folder / "data", world.game);
  {
    InventorySaver saver = world.saver(true);
    EXPECT_FALSE(saver.unsaved());
    EXPECT_FALSE(saver.due(0));
    ASSERT_TRUE(saver.save(InstalledState{}));
    EXPECT_FALSE(fs::exists(file));
  }
  // Read as empty, but not in the launcher's own form: rewritten, with no
  // sync, since it vouches for nothing new.
  testing::write_file(file, "{}");
  InventorySaver saver = world.saver(false);
  EXPECT_TRUE(saver.unsaved());
  ASSERT_TRUE(saver.save(InstalledState{}));
  EXPECT_EQ(testing::read_file(file), R"({"files":{}})");
  EXPECT_FALSE(saver.unsaved());
  EXPECT_EQ(world.syncs, 0U);
}

TEST(InventorySaver, AFailedSaveLeavesTheOldFileAndKeepsItsChangesForTheNext) {
  SaverWorld world;
  InventorySaver saver = world.saver(true);
  InstalledState inventory;
  inventory.files.emplace(entry_key(0), entry_file(0));
  saver.vouched();
  world.now += kInventorySaveInterval;
  ASSERT_TRUE(saver.due(1));

  world.sync_error = EIO;
  const auto failed = saver.save(inventory);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), os_error_text(EIO));
  EXPECT_TRUE(world.on_disk().files.empty());
  EXPECT_TRUE(saver.unsaved());
  // The next try waits for the interval again, and syncs again.
  EXPECT_FALSE(saver.due(1));
  world.now += kInventorySaveInterval;
  EXPECT_TRUE(saver.due(1));

  world.sync_error = 0;
  ASSERT_TRUE(saver.save(inventory));
  EXPECT_EQ(world.syncs, 2U);
  EXPECT_EQ(world.on_disk(), inventory);
  EXPECT_FALSE(saver.unsaved());
}

}  // namespace
}  // namespace launcher
