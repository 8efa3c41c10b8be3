// Play as the player presses it: the headless driver against a folder it
// synchronised from a loopback HTTPS server, starting real programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fakes/launch_log_messages.hpp"
#include "fakes/temp_folder.hpp"
#include "sync_world.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::DriverSession;
using testing::kJobTime;
using testing::launch_log_messages_but_version_checks;
using testing::read_file;
using testing::SourceFiles;
using testing::SyncWorld;
using testing::TempFolder;
using testing::wait_until_settled;
using testing::write_file;

// What a started program writes to $PLAY_RECORD: each argument on a line of
// its own, then its working directory.
constexpr std::string_view kRecordArguments =
    "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done > \"$PLAY_RECORD.tmp\"\n"
    "pwd >> \"$PLAY_RECORD.tmp\"\nmv \"$PLAY_RECORD.tmp\" \"$PLAY_RECORD\"\n";

std::string recording_script(int exit_code) {
  return "#!/bin/sh\n" + std::string(kRecordArguments) + "exit " + std::to_string(exit_code) + "\n";
}

// A stand-in for a Windows executable: only its signature matters here.
const std::string kWindowsExecutable = std::string("MZ\x90\0stand-in", 12);

// The failure of a Windows client whose WINE names no program that can run.
const std::string kWineNotExecutable =
    "Launch failed: WINE is not an executable program; install wine or set WINE to its path (OS "
    "code None). Try starting system/l2.exe from a terminal and read its output. Log: {log}";

// What WINE names.
enum class Wine {
  unset,         // nothing: "wine" is looked for on PATH
  recorder,      // a stand-in that records how it was started
  folder,        // a folder
  unexecutable,  // the recorder without its execute bits
};

// What stands at system/l2.exe when Play is pressed.
enum class InPlace {
  published,  // the file the sync installed
  missing,    // nothing: removed after the sync
  fifo,       // a FIFO that nobody writes to
  folder,     // a folder
};

struct PlayCase {
  std::string name;
  std::string executable;  // the published system/l2.exe
  Wine wine = Wine::unset;
  std::string path;  // PATH of the launcher ("" keeps the test's own)
  bool ok = true;
  // The status at the end and the log's last line: "{log}" stands for the
  // log's path, "{game}" for the game folder and "{*}" for any text.
  std::string status;
  std::string last_log;
  std::vector<std::string> record;  // what the started program recorded
  InPlace in_place = InPlace::published;
};

// Something other than a program file where the synchronised executable
// was: the start fails, and says what to look at.
PlayCase not_a_program(std::string name, const InPlace in_place) {
  const std::string failure =
      "Launch failed: Permission denied (os error 13) (OS code Some(13)). Check that "
      "system/l2.exe is executable and that its folder allows running programs. Log: {log}";
  return PlayCase{.name = std::move(name),
                  .executable = recording_script(0),
                  .wine = Wine::unset,
                  .path = "",
                  .ok = false,
                  .status = failure,
                  .last_log = failure,
                  .record = {},
                  .in_place = in_place};
}

// Puts what the case wants at the synchronised executable's place.
void replace_executable(const fs::path& executable, const InPlace in_place) {
  if (in_place == InPlace::published) return;
  fs::remove(executable);
  if (in_place == InPlace::fifo) {
    ASSERT_EQ(::mkfifo(executable.c_str(), 0755), 0);
  } else if (in_place == InPlace::folder) {
    fs::create_directory(executable);
  }
}

void PrintTo(const PlayCase& c, std::ostream* os) {
  *os << c.name;
}

std::string expand(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    for (auto at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

// Whether `text` is `pattern` with each "{*}" standing for any text.
bool matches(std::string_view text, std::string_view pattern) {
  const auto star = pattern.find("{*}");
  if (star == std::string_view::npos) return text == pattern;
  if (!text.starts_with(pattern.substr(0, star))) return false;
  const std::string_view rest = pattern.substr(star + 3);
  for (std::size_t at = star; at <= text.size(); ++at) {
    if (matches(text.substr(at), rest)) return true;
  }
  return false;
}

std::vector<std::string> record_lines(const fs::path& record) {
  std::vector<std::string> lines;
  const std::string text = read_file(record);
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

class PlayThroughTheDriver : public ::testing::TestWithParam<PlayCase> {};

TEST_P(PlayThroughTheDriver, StartsTheGameAndReportsItsFirstSeconds) {
  const PlayCase& c = GetParam();
  SyncWorld world;
  world.write_config(world.manifest_url(), json::array({"-realm", "seasonal", ""}));
  world.publish(
      {{"common-client/system/l2.exe", c.executable}, {"common-client/readme.txt", "Welcome.\n"}});
  const TempFolder scratch;
  const fs::path record = scratch / "record";
  std::map<std::string, std::string> environment{{"PLAY_RECORD", record.string()}};
  const fs::path wine = scratch / "wine";
  switch (c.wine) {
    case Wine::unset:
      break;
    case Wine::recorder:
    case Wine::unexecutable:
      write_file(wine, recording_script(0));
      fs::permissions(wine, fs::perms(c.wine == Wine::recorder ? 0755 : 0644));
      break;
    case Wine::folder:
      fs::create_directory(wine);
      break;
  }
  environment["WINE"] = c.wine == Wine::unset ? "" : wine.string();
  if (!c.path.empty())
    environment["PATH"] = expand(c.path, {{"{scratch}", scratch.path().string()}});

  auto session = world.start({}, environment);
  const auto synced = wait_until_settled(*session);
  ASSERT_TRUE(synced) << session->error_output();
  ASSERT_EQ(synced->value("status", ""), "Files are up to date.");
  const fs::path executable = world.game() / "system" / "l2.exe";
  ASSERT_NO_FATAL_FAILURE(replace_executable(executable, c.in_place));

  const auto from = session->line_count();
  session->send("launcher_play");
  const auto reply = session->wait_for_reply("launcher_play", kJobTime, from);
  ASSERT_TRUE(reply);
  const fs::path log = world.app_data() / "launcher-launch.log";
  const std::map<std::string, std::string> values{{"{log}", log.string()},
                                                  {"{game}", world.game().string()}};
  const std::string status = expand(c.status, values);
  ASSERT_EQ((*reply)["ok"], c.ok) << reply->dump();
  if (!c.ok) {
    EXPECT_EQ("Launch failed: " + (*reply)["error"].get<std::string>(), status);
  }
  const auto settled = session->wait_for_line(
      [&](const json& line) {
        return line.value("event", "") == "launcher:update" &&
               matches(line["payload"].value("status", ""), status);
      },
      kJobTime, from);
  ASSERT_TRUE(settled) << reply->dump() << session->snapshots().back().dump();

  if (!c.record.empty()) {
    std::vector<std::string> expected;
    for (const std::string& line : c.record) expected.push_back(expand(line, values));
    EXPECT_EQ(record_lines(record), expected);
  }
  // Those about the game: the launcher's own version check logs there too.
  const auto messages = launch_log_messages_but_version_checks(log);
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(messages[0].starts_with("Play requested: realm=seasonal, os=linux, launcher_arch="))
      << messages[0];
  EXPECT_TRUE(messages[0].ends_with("launcher_exe=Some(\"" +
                                    (world.game() / "brackwater-launcher").string() + "\")"))
      << messages[0];
  if (c.ok) {
    const auto created = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
      return m.starts_with("Process created: game_pid=");
    });
    ASSERT_NE(created, messages.end());
    EXPECT_EQ(messages[1], "Game folder=" + world.game().string() +
                               ", executable=" + executable.string() + ", exists=true, size=Some(" +
                               std::to_string(c.executable.size()) + "), argument_count=3");
    EXPECT_EQ(messages[2], "Working directory=" + (world.game() / "system").string() +
                               "; spawning detached game process");
    EXPECT_EQ(created - messages.begin(), 3);
    EXPECT_EQ(messages.size(), 5U);
  }
  EXPECT_TRUE(matches(messages.back(), expand(c.last_log, values))) << messages.back();
  EXPECT_EQ(session->finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayThroughTheDriver,
    ::testing::Values(
        PlayCase{"CleanExit",
                 recording_script(0),
                 Wine::unset,
                 "",
                 true,
                 "Game launch completed.",
                 "Game process exited after {*}s (PID {*}), code 0 / 0x00000000. Clean exit; the "
                 "process may have handed off to another process.",
                 {"<-realm>", "<seasonal>", "<>", "{game}/system"}},
        PlayCase{"ExitCodeThree",
                 recording_script(3),
                 Wine::unset,
                 "",
                 true,
                 "Game process exited after {*}s (PID {*}), code 3 / 0x00000003. Try "
                 "system/l2.exe directly. Log: {log}",
                 "Game process exited after {*}s (PID {*}), code 3 / 0x00000003. Try "
                 "system/l2.exe directly. Log: {log}",
                 {}},
        PlayCase{"DeathBySignal",
                 "#!/bin/sh\nkill -SEGV $$\n",
                 Wine::unset,
                 "",
                 true,
                 "Game process exited after {*}s (PID {*}), code 139 / 0x0000008B (signal "
                 "SIGSEGV). Try system/l2.exe directly. Log: {log}",
                 "Game process exited after {*}s (PID {*}), code 139 / 0x0000008B (signal "
                 "SIGSEGV). Try system/l2.exe directly. Log: {log}",
                 {}},
        PlayCase{"WindowsClientThroughWine",
                 kWindowsExecutable,
                 Wine::recorder,
                 "",
                 true,
                 "Game launch completed.",
                 "Game process exited after {*}s (PID {*}), code 0 / 0x00000000. Clean exit; the "
                 "process may have handed off to another process.",
                 {"<{game}/system/l2.exe>", "<-realm>", "<seasonal>", "<>", "{game}/system"}},
        PlayCase{"NoWine",
                 kWindowsExecutable,
                 Wine::unset,
                 "{scratch}",
                 false,
                 "Launch failed: Wine was not found; install wine or set WINE to its path (OS code "
                 "None). Try starting system/l2.exe from a terminal and read its output. Log: "
                 "{log}",
                 "Launch failed: Wine was not found; install wine or set WINE to its path (OS code "
                 "None). Try starting system/l2.exe from a terminal and read its output. Log: "
                 "{log}",
                 {}},
        PlayCase{"WineIsAFolder",
                 kWindowsExecutable,
                 Wine::folder,
                 "",
                 false,
                 kWineNotExecutable,
                 kWineNotExecutable,
                 {}},
        PlayCase{"WineWithoutItsExecuteBits",
                 kWindowsExecutable,
                 Wine::unexecutable,
                 "",
                 false,
                 kWineNotExecutable,
                 kWineNotExecutable,
                 {}},
        PlayCase{"MissingExecutable",
                 "x",
                 Wine::unset,
                 "",
                 false,
                 "Launch failed: Game executable is missing: system/l2.exe Log: {log}",
                 "Launch failed: Game executable is missing: system/l2.exe Log: {log}",
                 {},
                 InPlace::missing},
        not_a_program("FifoInPlaceOfTheExecutable", InPlace::fifo),
        not_a_program("FolderInPlaceOfTheExecutable", InPlace::folder)),
    [](const ::testing::TestParamInfo<PlayCase>& tested) { return tested.param.name; });

// Folders synchronised before the launcher set the execute bits: the check
// gives them back without fetching anything.
TEST(Play, AGameExecutableWithoutItsExecuteBitsIsMadeRunnableByTheNextCheck) {
  SyncWorld world;
  world.publish({{"common-client/system/l2.exe", recording_script(0)}});
  auto session = world.start();
  ASSERT_TRUE(wait_until_settled(*session)) << session->error_output();
  const fs::path executable = world.game() / "system" / "l2.exe";
  EXPECT_EQ(fs::status(executable).permissions(), fs::perms(0755));
  fs::permissions(executable, fs::perms(0644));

  const auto checked = testing::restart(world, session);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->value("status", ""), "Files are up to date.");
  EXPECT_EQ(world.packed_requests(), 0);
  EXPECT_EQ((*checked)["progress"], json({{"completed", 0}, {"total", 0}}));
  EXPECT_EQ(fs::status(executable).permissions(), fs::perms(0755));

  EXPECT_TRUE(testing::starts_the_game(*session)) << session->error_output();
  EXPECT_EQ(session->finish(), 0);
}

TEST(Play, IsRefusedWhileTheFolderIsSyncing) {
  SyncWorld world;
  world.publish({{"common-client/system/l2.exe", recording_script(0)}});
  auto session = world.start();
  ASSERT_TRUE(wait_until_settled(*session)) << session->error_output();
  // The next files.xml stays on its way long enough to press Play meanwhile.
  world.server().set_fault("/v2/files.xml",
                           {.kind = testing::Fault::Kind::stall, .bytes = 0, .stall_for = 2s});
  const auto from = session->line_count();
  session->send("launcher_full_check");
  // Its own job's start: the start-up's end came before `from`, and no
  // broadcast after it shows that job's start again.
  ASSERT_TRUE(session->wait_for_status("Fetching files.xml...", kJobTime, from));
  const auto before_play = session->line_count();
  session->send("launcher_play");
  const auto reply = session->wait_for_reply("launcher_play", kJobTime, before_play);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], false);
  EXPECT_EQ((*reply)["error"], "Wait for the client update to finish before playing.");
  EXPECT_EQ(launch_log_messages_but_version_checks(world.app_data() / "launcher-launch.log"),
            std::vector<std::string>{"Play refused: client is syncing or not ready"});

  const auto settled = testing::settled_after_reply(*session, "launcher_full_check", from);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->value("status", ""), "Files are up to date.");
  // Nothing but the check changed the status line in between.
  for (const std::string& status : testing::statuses(*session, before_play)) {
    EXPECT_FALSE(status.starts_with("Launch")) << status;
  }
  EXPECT_EQ(session->finish(), 0);
}

}  // namespace
}  // namespace launcher
