/*
 * Tests the sync path helpers against a temporary folder. lexical_normalize folds dot segments
 * using the text alone. resolve_game_path joins a client-relative path onto the game folder and
 * turns backslashes into slashes. It refuses invalid paths, any link inside the folder, and system
 * errors it cannot look past. Each case pins the exact error text, so a changed message fails
 * here.
 */
#include "sync/game_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/temp_folder.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

TEST(LexicalNormalizeTest, DropsDotsWithoutLookingAtTheDisk) {
  // A ".." that climbs above the root or the start of a relative path is dropped: "/../games"
  // gives "/games" and "a/../../b" gives "b". An empty path stays empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/games/client", "/games/client"},
      {"/games/client/", "/games/client"},
      {"/games/./client", "/games/client"},
      {"/games/x/../client", "/games/client"},
      {"/../games", "/games"},
      {"/games/..", "/"},
      {"a/../../b", "b"},
      {"./a/b/..", "a"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(lexical_normalize(input), fs::path(expected)) << input;
  }
}

class ResolveGamePathTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  // Declared after temp_, so the temporary folder is built before this path is formed from it.
  const fs::path game_ = temp_ / "Client";
  void SetUp() override { fs::create_directories(game_); }
};

TEST_F(ResolveGamePathTest, JoinsExistingAndMissingPaths) {
  fs::create_directories(game_ / "system");
  write_file(game_ / "system" / "l2.exe", "x");
  // Files that exist and paths whose folders are still missing both resolve. The backslash form
  // resolves to the same slash-joined path as "system/l2.exe".
  for (const std::string relative :
       {"system/l2.exe", "system\\l2.exe", "system/new.dat", "missing/folder/file.dat"}) {
    SCOPED_TRACE(relative);
    const auto resolved = resolve_game_path(game_, relative);
    ASSERT_TRUE(resolved.has_value()) << resolved.error();
    std::string expected = relative;
    std::ranges::replace(expected, '\\', '/');
    EXPECT_EQ(*resolved, game_ / expected);
  }
  // The folder is returned as given, trailing separator and all.
  EXPECT_EQ(resolve_game_path(game_.string() + "/", "a").value(), fs::path(game_.string() + "/a"));
}

TEST_F(ResolveGamePathTest, RefusesInvalidPathsWithTheCheckText) {
  // The error quotes the path with its backslashes already turned to slashes, so "system\\..\\x"
  // is reported as system/../x. An empty path is refused with the same prefix.
  const auto resolved = resolve_game_path(game_, "system\\..\\x");
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(resolved.error(), "Invalid client-relative path: system/../x");
  EXPECT_EQ(resolve_game_path(game_, "").error(), "Invalid client-relative path: ");
}

TEST_F(ResolveGamePathTest, RefusesEveryLinkOnTheWay) {
  fs::create_directories(game_ / "real");
  write_file(game_ / "real" / "file.dat", "x");
  // Every link is refused: a directory link pointing back inside the folder, a file link, and a
  // dangling link. The dangling link is refused whether it is the last segment or a folder further
  // up ("dangling/x").
  fs::create_directory_symlink(game_ / "real", game_ / "system");  // points back inside
  fs::create_symlink(game_ / "real" / "file.dat", game_ / "real" / "link.dat");
  fs::create_symlink(game_ / "nowhere", game_ / "dangling");
  for (const std::string relative :
       {"system/l2.exe", "system\\deeper\\x.dat", "real/link.dat", "dangling", "dangling/x"}) {
    SCOPED_TRACE(relative);
    const auto resolved = resolve_game_path(game_, relative);
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error(), "Game path contains a symlink or junction: " + relative);
  }
}

TEST_F(ResolveGamePathTest, AcceptsAGameFolderThatIsItselfALink) {
  // Only the game folder itself may be a link. The result keeps the link's name and is not
  // rewritten to its target.
  fs::create_directory_symlink(game_, temp_ / "Linked");
  const auto resolved = resolve_game_path(temp_ / "Linked", "system/l2.exe");
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  EXPECT_EQ(*resolved, temp_ / "Linked" / "system" / "l2.exe");
}

TEST_F(ResolveGamePathTest, AFileWhereAFolderMustBeCountsAsNotFound) {
  // The path cannot exist yet; whatever later writes there reports its own error.
  write_file(game_ / "system", "not a folder");
  const auto resolved = resolve_game_path(game_, "system\\l2.exe");
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  EXPECT_EQ(*resolved, game_ / "system" / "l2.exe");
}

TEST_F(ResolveGamePathTest, AnyOtherErrorOfTheSystemCannotBeInspected) {
  // A 300-character segment is longer than a Linux file system allows for one name, so inspecting
  // it fails. That system message is passed on after "Cannot inspect" and the path.
  const std::string relative = std::string(300, 'x') + "/a.dat";
  const auto resolved = resolve_game_path(game_, relative);
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(resolved.error(), "Cannot inspect " + relative + ": File name too long (os error 36)");
}

}  // namespace
}  // namespace launcher
