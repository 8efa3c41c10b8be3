// A game drive that can be written but takes no modes: the headless driver
// installs from a loopback HTTPS server while the kernel refuses to make any
// file executable, as FAT, exFAT and NTFS drives mounted for everyone and
// FUSE drivers without modes do.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/launch_log_messages.hpp"
#include "sync_world.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::installed_small_game;
using testing::kJobTime;
using testing::small_game;
using testing::SyncWorld;
using testing::wait_until_settled;

const std::string kRunner = LAUNCHER_MODE_REFUSAL_RUNNER;

struct RefusalCase {
  std::string name;
  int error = 0;           // what the drive answers a mode change with
  std::string error_text;  // as the launcher words it
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedModeChange : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedModeChange, InstallsTheGameAndSaysSoInTheLaunchLogOnce) {
  const RefusalCase& c = GetParam();
  SyncWorld world;
  world.publish(small_game());

  auto session = world.start({}, {}, {kRunner, std::to_string(c.error)});
  const auto settled = wait_until_settled(*session);
  ASSERT_TRUE(settled) << session->error_output();
  EXPECT_EQ(settled->value("status", ""), "Files are up to date.");
  EXPECT_TRUE(settled->value("ready", false));
  EXPECT_EQ(world.game_files(), installed_small_game());
  // The drive really refused: the program kept the mode it was created with.
  const fs::path executable = world.game() / "system" / "l2.exe";
  EXPECT_EQ(fs::status(executable).permissions() & fs::perms(0111), fs::perms::none);

  const fs::path log = world.app_data() / "launcher-launch.log";
  EXPECT_EQ(testing::launch_log_messages_but_version_checks(log),
            std::vector<std::string>{
                "Installed system/l2.exe without execute permission; the game folder refused "
                "it: " +
                c.error_text});

  // Play then tells the player what to look at.
  const auto from = session->line_count();
  session->send("launcher_play");
  const auto reply = session->wait_for_reply("launcher_play", kJobTime, from);
  ASSERT_TRUE(reply);
  ASSERT_EQ((*reply)["ok"], false) << reply->dump();
  EXPECT_EQ((*reply)["error"],
            "Permission denied (os error 13) (OS code Some(13)). Check that system/l2.exe is "
            "executable and that its folder allows running programs. Log: " +
                log.string());
  EXPECT_EQ(session->finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedModeChange,
    ::testing::Values(RefusalCase{"NotPermitted", EPERM, "Operation not permitted (os error 1)"},
                      RefusalCase{"NotImplemented", ENOSYS,
                                  "Function not implemented (os error 38)"}),
    [](const ::testing::TestParamInfo<RefusalCase>& tested) { return tested.param.name; });

}  // namespace
}  // namespace launcher
