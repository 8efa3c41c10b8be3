// The launcher replacing itself as a player sees it: the driver, with a
// script as "its own executable", offered a newer release by a loopback
// HTTPS server, hands the download to a real helper process (the built
// launcher in its helper mode), ends, and is replaced and started again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/eventually.hpp"
#include "fakes/launch_log_messages.hpp"
#include "fakes/temp_folder.hpp"
#include "support/sha256.hpp"
#include "sync_world.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::kJobTime;
using testing::read_file;
using testing::SyncWorld;
using testing::TempFolder;
using testing::wait_until_settled;
using testing::write_file;

const std::string kBuiltLauncher = LAUNCHER_EXE_PATH;
const std::string kProbe = LAUNCHER_PROCESS_PROBE;

std::string sha256_of(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish_hex();
}

// The launcher's own executable: in helper mode it becomes the built
// launcher; started plainly (the restart of an old launcher) it says so.
std::string running_launcher(const fs::path& record) {
  return "#!/bin/sh\nif [ \"$1\" = --launcher-update-helper ]; then exec \"" + kBuiltLauncher +
         "\" \"$@\"; fi\necho started >> \"" + record.string() + "\"\n";
}

bool wait_for_file(const fs::path& path) {
  return testing::eventually([&] { return fs::exists(path); }, 60s, 50ms);
}

bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// A world with a published game (so that the start-up synchronisation ends
// ready), a release 0.6.0 of the launcher and the running launcher script.
struct SelfUpdateWorld {
  SelfUpdateWorld() {
    world.publish({{"common-client/system/l2.exe", "#!/bin/sh\n"}});
    const fs::path v2 = world.served() / "v2";
    fs::copy_file(kProbe, v2 / "brackwater-launcher-linux");
    const std::string bytes = read_file(v2 / "brackwater-launcher-linux");
    new_launcher = bytes;
    write_file(v2 / "brackwater-launcher-linux.json",
               json({{"version", "0.6.0"},
                     {"url", world.server().base_url() + "/v2/brackwater-launcher-linux"},
                     {"sha256", sha256_of(bytes)}})
                   .dump());
    write_file(target(), running_launcher(scratch / "old-started"));
    fs::permissions(target(), fs::perms(0755));
  }

  fs::path target() const { return world.game() / "brackwater-launcher"; }
  fs::path backup() const { return world.game() / "brackwater-launcher_old.exe"; }
  fs::path log() const { return world.app_data() / "launcher-launch.log"; }

  // Starts the driver, waits until it is ready and offers the release, and
  // presses the update button; the driver must end with code 0.
  void press_update() {
    auto session = world.start(
        {"--release-url", world.server().base_url() + "/v2/brackwater-launcher-linux.json"},
        {{"PROCESS_PROBE_REPORT", (scratch / "new-started.json").string()}});
    ASSERT_TRUE(wait_until_settled(*session)) << session->error_output();
    const auto offered = session->wait_for_line(
        [](const json& line) {
          return line.value("event", "") == "launcher:update" &&
                 line["payload"]["launcherUpdate"].is_object() &&
                 !line["payload"].value("syncing", true);
        },
        kJobTime);
    ASSERT_TRUE(offered) << session->error_output();
    EXPECT_EQ(session->lines()[*offered]["payload"]["launcherUpdate"]["version"], "0.6.0");
    // The synchronisation shows its end a moment before it lets go of the
    // update lock; a player pressing in that moment is asked to wait.
    std::size_t from = 0;
    std::optional<json> reply;
    for (int attempt = 0; attempt < 50; ++attempt) {
      from = session->line_count();
      session->send("launcher_download_update");
      reply = session->wait_for_reply("launcher_download_update", kJobTime, from);
      ASSERT_TRUE(reply) << session->error_output();
      if (reply->value("error", "") != "Wait for the game update to finish first.") break;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ((*reply)["ok"], true) << reply->dump();
    EXPECT_TRUE(session->wait_for_status("Restarting the updater...", kJobTime, from));
    EXPECT_EQ(session->finish(), 0) << session->error_output();
  }

  // The helper is done once its last line is in the log.
  bool wait_for_helper() {
    return testing::eventually(
        [&] {
          if (!fs::exists(log())) return false;
          const auto lines = testing::launch_log_messages(log());
          return !lines.empty() && lines.back().starts_with("Launcher restart: ");
        },
        60s, 50ms);
  }

  // What the hand-over leaves in the application data folder: the helper
  // copy, which the next start removes, and nothing of the job.
  void expect_job_cleaned_up() const {
    for (const auto& entry : fs::directory_iterator(world.app_data())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("launcher-update-job-"))
          << entry.path();
    }
  }

  // The downloaded launchers beside the running one.
  std::vector<fs::path> staged_files() const {
    std::vector<fs::path> staged;
    for (const auto& entry : fs::directory_iterator(world.game())) {
      if (entry.path().extension() == ".tmp") staged.push_back(entry.path());
    }
    return staged;
  }

  SyncWorld world;
  TempFolder scratch;
  std::string new_launcher;
};

TEST(SelfUpdate, TheNewLauncherReplacesTheOldOneWhichStaysAsTheBackup) {
  SelfUpdateWorld update;
  ASSERT_NO_FATAL_FAILURE(update.press_update());
  ASSERT_TRUE(update.wait_for_helper());

  ASSERT_TRUE(wait_for_file(update.scratch / "new-started.json"));
  const json started = json::parse(read_file(update.scratch / "new-started.json"));
  EXPECT_EQ(started["argv"], json::array({update.target().string()}));
  EXPECT_EQ(started["cwd"], update.world.game().string());
  EXPECT_EQ(read_file(update.target()), update.new_launcher);
  EXPECT_EQ(read_file(update.backup()), running_launcher(update.scratch / "old-started"));
  EXPECT_FALSE(fs::exists(update.scratch / "old-started"));
  update.expect_job_cleaned_up();
  EXPECT_TRUE(update.staged_files().empty());

  const auto lines = testing::launch_log_messages(update.log());
  for (const std::string& wanted :
       {"Checking launcher version: " + update.world.server().base_url() +
            "/v2/brackwater-launcher-linux.json",
        std::string("Launcher version check succeeded: remote=0.6.0, installed=0.5.0, "
                    "update_available=true"),
        std::string("Launcher update verified: version=0.6.0; closing for replacement"),
        std::string("Launcher replacement result: Ok(())"),
        std::string("Launcher restart: started")}) {
    EXPECT_TRUE(contains(lines, wanted)) << wanted;
  }
}

TEST(SelfUpdate, AFailedReplacementKeepsTheOldLauncherAndStartsItAgain) {
  SelfUpdateWorld update;
  // A backup that cannot be removed: the replacement stops before any move.
  fs::create_directories(update.backup() / "in the way");
  ASSERT_NO_FATAL_FAILURE(update.press_update());
  ASSERT_TRUE(update.wait_for_helper());

  ASSERT_TRUE(wait_for_file(update.scratch / "old-started"));
  EXPECT_EQ(read_file(update.target()), running_launcher(update.scratch / "old-started"));
  EXPECT_FALSE(fs::exists(update.scratch / "new-started.json"));
  update.expect_job_cleaned_up();
  // The checked download stays beside the launcher: the helper never deletes it.
  const auto staged = update.staged_files();
  ASSERT_EQ(staged.size(), 1U);
  EXPECT_EQ(read_file(staged[0]), update.new_launcher);
  const auto lines = testing::launch_log_messages(update.log());
  ASSERT_GE(lines.size(), 2U);
  EXPECT_TRUE(lines[lines.size() - 2].starts_with(
      "Launcher replacement result: Err(\"Cannot remove previous updater backup: "))
      << lines[lines.size() - 2];
  EXPECT_EQ(lines.back(), "Launcher restart: started");
}

}  // namespace
}  // namespace launcher
