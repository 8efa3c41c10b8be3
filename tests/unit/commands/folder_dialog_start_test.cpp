// The folder dialog opens where the game is: on the game folder, or on the
// nearest folder above it that is still there once it has gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/task_commands.hpp"
#include "fakes/temp_folder.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// One case of where the dialog starts: both folders are relative to the temporary folder; an
// absent game_folder leaves install_dir unset, and an absent opened_on expects the dialog to be
// asked with no starting folder at all.
struct StartCase {
  std::string name;
  std::optional<std::string> game_folder;  // under the temporary folder
  std::optional<std::string> opened_on;    // likewise
};

// gtest calls this to name a case in failure messages by its name instead of dumping its bytes.
void PrintTo(const StartCase& start, std::ostream* out) {
  *out << start.name;
}

class FolderDialogStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(FolderDialogStart, OpensOnTheGameFolderOrTheNearestFolderAboveIt) {
  const StartCase& start = GetParam();
  const TempFolder temp;
  // The layout every case relies on: "games/current" exists, "games/gone" does not, and
  // "games/a-file" is a regular file, so "games" is the nearest real folder above the last two.
  fs::create_directories(temp / "games/current");
  testing::write_file(temp / "games/a-file", "not a folder");

  LauncherState state;
  if (start.game_folder) state.install_dir = temp / *start.game_folder;
  std::vector<std::string> broadcasts;
  const auto context = std::make_shared<LauncherContext>(
      LauncherConfig{}, temp / "data", std::move(state),
      [&broadcasts](std::string_view, const std::string& payload) {
        broadcasts.push_back(payload);
      });

  std::vector<std::optional<fs::path>> asked;
  // The stub records the starting folder it is asked for and answers with no folder, as a
  // cancelled dialog does; the command must still succeed and must ask exactly once.
  const CommandResult reply = launcher_choose_install_dir(
      context, [&asked](std::string_view, const std::optional<fs::path>& start_folder) {
        asked.push_back(start_folder);
        return std::optional<fs::path>();  // cancelled
      });

  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(asked.size(), 1U);
  const std::optional<fs::path> expected =
      start.opened_on ? std::optional<fs::path>(temp / *start.opened_on) : std::nullopt;
  EXPECT_EQ(asked.front(), expected);
  EXPECT_TRUE(broadcasts.empty()) << "a cancelled dialog changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderDialogStart,
    ::testing::Values(StartCase{"AGameFolderThatExists", "games/current", "games/current"},
                      StartCase{"AGameFolderThatIsGone", "games/gone/deeper", "games"},
                      StartCase{"AGameFolderThatIsAFile", "games/a-file", "games"},
                      StartCase{"NoGameFolder", std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<StartCase>& tested) { return tested.param.name; });

}  // namespace
}  // namespace launcher
