/*
 * Checks that current_install_dir gives nothing for a state without an install folder, and gives
 * the stored path once the state names one.
 */
#include "sync/game_folder.hpp"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(CurrentInstallDirTest, CopiesTheFolderOfTheState) {
  LauncherContext unset(LauncherConfig{}, "/data", LauncherState{});
  EXPECT_EQ(current_install_dir(unset), std::nullopt);

  LauncherState state;
  state.install_dir = "/games/Client";
  LauncherContext set(LauncherConfig{}, "/data", std::move(state));
  EXPECT_EQ(current_install_dir(set), std::filesystem::path("/games/Client"));
}

}  // namespace
}  // namespace launcher
