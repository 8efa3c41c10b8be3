#include "state/state_file_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fakes/temp_folder.hpp"
#include "state/launcher_state.hpp"
#include "state/persisted_state.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

LauncherState with_realm(const std::string& realm) {
  LauncherState state;
  state.selected_realm = realm;
  return state;
}

// Texts are taken in one order and may be written in another: the file ends
// with the latest one taken that could be written, never with an older one.
TEST(StateFileWriter, AnOlderTextNeverReplacesANewerOne) {
  const TempFolder folder;
  StateFileWriter writer;
  const auto first = writer.take(with_realm("seasonal"));
  const auto second = writer.take(with_realm("longterm"));
  const fs::path file = folder / kPersistedStateFileName;

  ASSERT_TRUE(writer.write(folder.path(), second));
  // The older save succeeds without touching the file: it holds a later state.
  ASSERT_TRUE(writer.write(folder.path(), first));
  EXPECT_EQ(read_file(file), second.text);

  // A save that could not be written leaves the order where it was: an older
  // text may still replace the file's, which is older still.
  const auto third = writer.take(with_realm("test"));
  const auto fourth = writer.take(with_realm("seasonal"));
  fs::remove(file);
  write_file(file / "keep", "");  // a folder where the file goes: every write fails
  EXPECT_FALSE(writer.write(folder.path(), fourth));
  fs::remove_all(file);
  ASSERT_TRUE(writer.write(folder.path(), third));
  EXPECT_EQ(read_file(file), third.text);
}

TEST(StateFileWriter, SavesFromManyThreadsLeaveOneWholeTextTheLastTaken) {
  const TempFolder folder;
  StateFileWriter writer;
  std::mutex state_lock;  // stands for the state's own lock
  std::vector<std::thread> threads;
  std::string last_taken;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        StateFileWriter::Taken taken;
        {
          const std::lock_guard lock(state_lock);
          taken = writer.take(with_realm("realm-" + std::to_string(t) + "-" + std::to_string(i)));
          last_taken = taken.text;
        }
        EXPECT_TRUE(writer.write(folder.path(), taken));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(read_file(folder / kPersistedStateFileName), last_taken);
}

}  // namespace
}  // namespace launcher
