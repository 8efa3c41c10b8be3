// The launcher replacing itself as a player sees it: the driver, with a
// script as "its own executable", offered a newer release by a loopback
// HTTPS server, hands the download to a real helper process (the built
// launcher in its helper mode), ends, and is replaced and started again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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

// The new launcher most tests publish: a real program for this machine
// that reports how it was started.
std::string probe_program() {
  return read_file(kProbe);
}

// The probe's ELF header alone, changed by `change`: a file that claims to
// be a program, for this machine or another one.
std::string probe_header(const std::function<void(std::string&)>& change) {
  std::string header = probe_program().substr(0, 64);
  change(header);
  return header;
}

// e_machine AArch64, or x86-64 where the tests run on AArch64.
std::string program_for_another_machine() {
  return probe_header([](std::string& header) {
    const bool aarch64 = header[18] == '\xB7' && header[19] == '\0';
    header[18] = aarch64 ? '\x3E' : '\xB7';
    header[19] = '\0';
  });
}

// For this machine, but with a program-header size that no loader takes: the
// system refuses to start it (ENOEXEC).
std::string unstartable_program() {
  return probe_header([](std::string& header) {
    const std::size_t at = header[4] == 2 ? 54 : 42;  // e_phentsize, 64 or 32 bits
    header[at] = '\0';
    header[at + 1] = '\0';
  });
}

const std::string kOtherUpdateInFolder =
    "Wait for the other launcher update in this folder to finish first.";
const std::string kTargetChanged =
    "The launcher executable is no longer the one this update was made from; no files "
    "replaced.";

// A world with a published game (so that the start-up synchronisation ends
// ready), a release 0.6.0 of the launcher and the running launcher script.
struct SelfUpdateWorld {
  explicit SelfUpdateWorld(const std::string& release = probe_program()) {
    world.publish({{"common-client/system/l2.exe", "#!/bin/sh\n"}});
    const fs::path v2 = world.served() / "v2";
    write_file(v2 / "brackwater-launcher-linux", release);
    const std::string& bytes = release;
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

  // Starts a launcher (the driver) on the world's folders and waits until it
  // is ready and has sent the page the offer of the release. Only this
  // start's version check can offer one, so the first broadcast that holds
  // an offer is its own.
  std::unique_ptr<testing::DriverSession> start_offered(
      std::map<std::string, std::string> environment = {}) {
    environment["PROCESS_PROBE_REPORT"] = (scratch / "new-started.json").string();
    auto session = world.start(
        {"--release-url", world.server().base_url() + "/v2/brackwater-launcher-linux.json"},
        environment);
    EXPECT_TRUE(wait_until_settled(*session)) << session->error_output();
    const auto offered = session->wait_for_line(
        [](const json& line) {
          return line.is_object() && line.value("event", "") == "launcher:update" &&
                 line["payload"]["launcherUpdate"].is_object();
        },
        kJobTime);
    EXPECT_TRUE(offered) << session->error_output();
    if (offered) {
      EXPECT_EQ(session->line(*offered)["payload"]["launcherUpdate"],
                json({{"version", "0.6.0"},
                      {"url", world.server().base_url() + "/v2/brackwater-launcher-linux"},
                      {"sha256", sha256_of(new_launcher)}}));
    }
    return session;
  }

  // Presses the update button and gives the reply. The synchronisation shows
  // its end a moment before it lets go of the update lock, and a helper logs
  // its last line a moment before it ends and lets go of the folder; a
  // player pressing in such a moment is asked to wait, and presses again.
  static json reply_to_update(testing::DriverSession& session, std::size_t& from,
                              const std::vector<std::string>& wait_texts) {
    std::optional<json> reply;
    for (int attempt = 0; attempt < 50; ++attempt) {
      from = session.line_count();
      session.send("launcher_download_update");
      reply = session.wait_for_reply("launcher_download_update", kJobTime, from);
      EXPECT_TRUE(reply) << session.error_output();
      if (!reply || !contains(wait_texts, reply->value("error", ""))) break;
      std::this_thread::sleep_for(100ms);
    }
    return reply.value_or(json());
  }

  // Presses the update button of a started launcher, which hands over to its
  // helper and must end with code 0.
  static void press_update(testing::DriverSession& session) {
    std::size_t from = 0;
    const json reply = reply_to_update(
        session, from, {"Wait for the game update to finish first.", kOtherUpdateInFolder});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_TRUE(session.wait_for_status("Restarting the updater...", kJobTime, from));
    EXPECT_EQ(session.finish(), 0) << session.error_output();
  }

  void press_update() {
    auto session = start_offered();
    ASSERT_FALSE(::testing::Test::HasFailure());
    press_update(*session);
  }

  // The helpers are done once this many of them have started a launcher.
  bool wait_for_helper(std::size_t restarts = 1) {
    return testing::eventually(
        [&] {
          if (!fs::exists(log())) return false;
          const auto lines = testing::launch_log_messages(log());
          return static_cast<std::size_t>(std::count(lines.begin(), lines.end(),
                                                     "Launcher restart: started")) >= restarts;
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

TEST(SelfUpdate, AReleaseForAnotherMachineIsRefusedBeforeAnythingIsReplaced) {
  SelfUpdateWorld update(program_for_another_machine());
  auto session = update.start_offered();
  ASSERT_FALSE(::testing::Test::HasFailure());
  std::size_t from = 0;
  const json reply = SelfUpdateWorld::reply_to_update(
      *session, from, {"Wait for the game update to finish first."});
  const std::string refusal = "The downloaded update is not a Linux executable for this machine.";
  EXPECT_EQ(reply.value("error", ""), refusal) << reply.dump();
  EXPECT_TRUE(session->wait_for_status("Updater update failed: " + refusal, kJobTime, from));
  EXPECT_EQ(session->finish(), 0) << session->error_output();

  EXPECT_EQ(read_file(update.target()), running_launcher(update.scratch / "old-started"));
  EXPECT_FALSE(fs::exists(update.backup()));
  EXPECT_TRUE(update.staged_files().empty());
  update.expect_job_cleaned_up();
  const auto lines = testing::launch_log_messages(update.log());
  EXPECT_TRUE(contains(lines, "Launcher self-update failed: " + refusal));
}

TEST(SelfUpdate, ANewLauncherThatCannotStartGivesWayToTheOldOne) {
  SelfUpdateWorld update(unstartable_program());
  ASSERT_NO_FATAL_FAILURE(update.press_update());
  ASSERT_TRUE(update.wait_for_helper());

  ASSERT_TRUE(wait_for_file(update.scratch / "old-started"));
  EXPECT_EQ(read_file(update.target()), running_launcher(update.scratch / "old-started"));
  const auto lines = testing::launch_log_messages(update.log());
  const std::vector<std::string> helper_lines = {
      "Launcher replacement result: Ok(())", "Launcher restart: Exec format error (os error 8)",
      "Launcher backup restore result: Ok(())", "Launcher restart: started"};
  ASSERT_GE(lines.size(), helper_lines.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()), helper_lines);
  update.expect_job_cleaned_up();
}

// Two launchers on one executable folder, the player pressing update in both.
TEST(SelfUpdate, ASecondLauncherOnTheSameFolderIsRefusedWhileTheFirstUpdates) {
  SelfUpdateWorld update;
  // The first download stalls until the test ends, so that the first
  // update is under way for certain when the second launcher is pressed.
  update.world.server().set_fault(
      "/v2/brackwater-launcher-linux",
      {.kind = testing::Fault::Kind::stall, .bytes = 16, .stall_for = 600s});
  auto first = update.start_offered();
  auto second = update.start_offered();
  ASSERT_FALSE(::testing::Test::HasFailure());

  const std::size_t from = first->line_count();
  first->send("launcher_download_update");
  ASSERT_TRUE(first->wait_for_status("Downloading updater update...", kJobTime, from));
  ASSERT_TRUE(testing::eventually(
      [&] {
        for (const auto& request : update.world.server().requests()) {
          if (request.path == "/v2/brackwater-launcher-linux") return true;
        }
        return false;
      },
      60s, 20ms));

  std::size_t second_from = 0;
  const json refused = SelfUpdateWorld::reply_to_update(
      *second, second_from, {"Wait for the game update to finish first."});
  EXPECT_EQ(refused.value("error", ""), kOtherUpdateInFolder) << refused.dump();
  // A refusal changes nothing: the second launcher stays ready.
  const auto state = testing::current_state(*second);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->value("status", ""), "Files are up to date.");
  EXPECT_FALSE(state->value("updatingLauncher", true));
  EXPECT_EQ(read_file(update.target()), running_launcher(update.scratch / "old-started"));
}

TEST(SelfUpdate, AnUpdateFromALauncherThatWasReplacedMeanwhileChangesNothing) {
  // The second launcher copies what stands at its path for its helper: after
  // the first update that is the new launcher, so the release here is the
  // real one. Started again without a display, it ends at once.
  SelfUpdateWorld update(read_file(kBuiltLauncher));
  const std::map<std::string, std::string> no_display = {{"DISPLAY", ""},
                                                         {"WAYLAND_DISPLAY", ""}};
  auto first = update.start_offered(no_display);
  auto second = update.start_offered(no_display);
  ASSERT_FALSE(::testing::Test::HasFailure());

  SelfUpdateWorld::press_update(*first);
  ASSERT_TRUE(update.wait_for_helper(1));
  ASSERT_EQ(read_file(update.target()), update.new_launcher);

  // The second launcher still runs the old one, which the first update kept
  // as the backup; its own update must not take the new one for the old.
  SelfUpdateWorld::press_update(*second);
  ASSERT_TRUE(update.wait_for_helper(2));

  EXPECT_EQ(read_file(update.target()), update.new_launcher);
  EXPECT_EQ(read_file(update.backup()), running_launcher(update.scratch / "old-started"));
  const auto lines = testing::launch_log_messages(update.log());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Launcher replacement result: Ok(())"), 1);
  EXPECT_TRUE(contains(lines, "Launcher replacement result: Err(\"" + kTargetChanged + "\")"));
  update.expect_job_cleaned_up();
  // The second download stays beside the launcher until a start sweeps it.
  EXPECT_EQ(update.staged_files().size(), 1U);
}

}  // namespace
}  // namespace launcher
