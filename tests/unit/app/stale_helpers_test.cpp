#include "app/stale_helpers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "fakes/temp_folder.hpp"

namespace launcher {
namespace {

using testing::TempFolder;
using testing::write_file;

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

TEST(RemoveStaleUpdateHelpers, DeletesExactlyTheHelperCopies) {
  const TempFolder folder;
  for (const NameCase& c : kNames) write_file(folder / c.name, "bytes");

  remove_stale_update_helpers(folder.path());

  for (const NameCase& c : kNames) {
    EXPECT_EQ(std::filesystem::exists(folder / c.name), !c.deleted) << c.name;
  }
}

TEST(RemoveStaleUpdateHelpers, LeavesCopiesInSubfoldersAlone) {
  const TempFolder folder;
  write_file(folder / "backup" / "launcher-update-helper-12.exe", "bytes");

  remove_stale_update_helpers(folder.path());

  EXPECT_TRUE(std::filesystem::exists(folder / "backup" / "launcher-update-helper-12.exe"));
}

TEST(RemoveStaleUpdateHelpers, AFolderWithAHelpersNameStays) {
  const TempFolder folder;
  std::filesystem::create_directory(folder / "launcher-update-helper-77.exe");

  remove_stale_update_helpers(folder.path());

  EXPECT_TRUE(std::filesystem::is_directory(folder / "launcher-update-helper-77.exe"));
}

TEST(RemoveStaleUpdateHelpers, AMissingFolderIsNoError) {
  const TempFolder folder;
  const std::filesystem::path missing = folder / "fail.morrowgate.launcher";

  remove_stale_update_helpers(missing);

  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(RemoveStaleUpdateHelpers, AFileInPlaceOfTheFolderIsLeftAlone) {
  const TempFolder folder;
  const std::filesystem::path blocked = folder / "launcher-update-helper-12.exe";
  write_file(blocked, "bytes");

  remove_stale_update_helpers(blocked);

  EXPECT_TRUE(std::filesystem::is_regular_file(blocked));
}

}  // namespace
}  // namespace launcher
