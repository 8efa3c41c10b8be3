/*
 * Tests replace_file_contents, which puts new bytes under a path. Files left by an earlier run
 * that died must neither stop the replacement nor be removed. The result must be readable by
 * others. A missing folder must give the OS error text and leave nothing behind.
 */
#include "support/atomic_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/temp_folder.hpp"

namespace launcher {
namespace {

using testing::names_in;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

TEST(AtomicFileTest, LeftoversOfAnEarlierRunNeitherBlockNorVanish) {
  const TempFolder folder;
  write_file(folder / "state.json", "old");
  // What a run that died between writing and renaming leaves behind.
  write_file(folder / "state.json.Ab12Cd", "half");
  write_file(folder / ".state.json.1-0.tmp", "half");

  ASSERT_TRUE(replace_file_contents(folder / "state.json", "new"));

  EXPECT_EQ(read_file(folder / "state.json"), "new");
  // Exactly these three names: no file of this run remains, and both leftovers are kept.
  EXPECT_EQ(names_in(folder.path()),
            (std::vector<std::string>{".state.json.1-0.tmp", "state.json", "state.json.Ab12Cd"}));
}

TEST(AtomicFileTest, ReplacedFileIsReadableByOthers) {
  const TempFolder folder;
  ASSERT_TRUE(replace_file_contents(folder / "state.json", "x"));
  const auto permissions = std::filesystem::status(folder / "state.json").permissions();
  EXPECT_NE(permissions & std::filesystem::perms::others_read, std::filesystem::perms::none);
}

TEST(AtomicFileTest, MissingFolderIsAnOsError) {
  const TempFolder folder;
  const auto result = replace_file_contents(folder / "missing" / "state.json", "x");
  ASSERT_FALSE(result);
  // The message carries the system's error text and its number.
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(names_in(folder.path()).empty());
}

}  // namespace
}  // namespace launcher
