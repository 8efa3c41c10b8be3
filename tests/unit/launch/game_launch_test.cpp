/*
 * Tests the Play command. launcher_play runs against a fake Windows platform whose start_answers
 * queue the outcome of each direct start, and whose elevated_answer and com_result script a start
 * through the shell's administrator prompt. A success replies "null", records the start, and
 * leaves a watch that logs the process exit and sets "Game launch completed.". A direct start
 * refused with the elevation-required error leads to one COM initialization and an elevated
 * request, whose fields the tests check. Every failure gives the same text, ending in " Log: " and
 * the log path, as the reply, after "Launch failed: " in the status, and as the last log line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/play_command.hpp"
#include "launch_fixture.hpp"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedProcess;
using testing::write_file;

constexpr std::string_view kPermissionStatus =
    "Game requires administrator permission; approve the Windows prompt to play.";
constexpr std::string_view kElevationLog =
    "Direct launch returned OS error 740; requesting game elevation through Windows UAC";
constexpr std::string_view kLastHint =
    "Try opening system/l2.exe directly and check any Windows error dialog.";

// Exits at 0 ms, so the watch logs "exited after 0.0s" with code 0 and sets the completion status.
std::shared_ptr<ScriptedProcess> exits_at_once(std::uint32_t pid = 4242) {
  auto script = std::make_shared<ScriptedProcess>();
  script->pid = pid;
  script->exits_at = 0ms;
  return script;
}

// Error code 740 is the answer the launcher treats as a request for elevation, which kElevationLog
// records.
platform::OsError elevation_required() {
  return {"The requested operation requires elevation. (os error 740)", 740};
}

// Copies the text and appends a NUL, so u"runas" becomes six code units; the request fields are
// compared including their terminator.
std::u16string wide(std::u16string_view text) {
  std::u16string result(text);
  result.push_back(u'\0');
  return result;
}

// Widens each byte of the narrow path to one code unit, which matches a UTF-16 path only when the
// path is ASCII.
std::u16string wide_path(const std::filesystem::path& path) {
  const std::string text = path.string();
  return wide(std::u16string(text.begin(), text.end()));
}

class PlayTest : public testing::LaunchTest {
 protected:
  // Writes 11 bytes at the executable's path, so it exists and the log reports size=Some(11).
  void SetUp() override { write_file(executable(), "MZ stand-in"); }

  std::string with_log_path(const std::string& message) const {
    return message + " Log: " + log_path().string();
  }
};

TEST_F(PlayTest, StartsTheGameWithTheRealmsArgumentsAndHandsItToTheWatch) {
  make_context({"-realm", "seasonal", ""});
  platform_->start_answers.push_back(exits_at_once());

  // The empty third argument is kept and passed on, giving argument_count=3.
  EXPECT_EQ(launcher_play(context_, platform_), "null");

  ASSERT_EQ(platform_->starts.size(), 1U);
  EXPECT_EQ(platform_->starts[0].executable, executable());
  EXPECT_EQ(platform_->starts[0].arguments, (std::vector<std::string>{"-realm", "seasonal", ""}));
  EXPECT_EQ(platform_->starts[0].working_directory, game() / "system");
  ASSERT_TRUE(wait_for_status("Game launch completed."));
  const auto statuses = snapshots_->statuses();
  // The status is searched for rather than read by index, because the watch posts later statuses.
  EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                      "Game process started (PID 4242); checking startup..."),
            statuses.end());
  EXPECT_EQ(
      log_messages(),
      (std::vector<std::string>{
          "Play requested: realm=seasonal, os=windows, launcher_arch=x86_64, "
          "launcher_exe=Some(\"" +
              (root_ / "bin" / "brackwater-launcher").string() + "\")",
          "Game folder=" + game().string() + ", executable=" + executable().string() +
              ", exists=true, size=Some(11), argument_count=3",
          "Working directory=" + (game() / "system").string() + "; spawning detached game process",
          "Process created: game_pid=4242",
          "Game process exited after 0.0s (PID 4242), code 0 / 0x00000000. Clean exit; the "
          "process may have handed off to another process.",
      }));
  // Still ready: Play may start the game again at once.
  context_->state.with([](const LauncherState& state) {
    EXPECT_TRUE(state.ready);
    EXPECT_FALSE(state.syncing);
  });
}

struct ElevatedCase {
  std::string name;
  std::vector<std::string> arguments;
  // The value the fake returns from COM initialization.
  std::int32_t com_result = 0;
  std::optional<std::u16string> parameters;
  // How many COM uninitializations the case expects.
  int uninitialized = 0;
};

// gtest prints the case by name in failure output.
void PrintTo(const ElevatedCase& c, std::ostream* os) {
  *os << c.name;
}

class ElevatedPlayTest : public PlayTest, public ::testing::WithParamInterface<ElevatedCase> {};

TEST_P(ElevatedPlayTest, ARefusalForWantOfRightsStartsTheGameThroughThePrompt) {
  const ElevatedCase& c = GetParam();
  make_context(c.arguments);
  // The direct start fails with the elevation-required error, so the game must come from the
  // elevated request, whose process has PID 77.
  platform_->start_answers.push_back(std::unexpected(elevation_required()));
  platform_->elevated_answer = exits_at_once(77);
  platform_->com_result = c.com_result;

  EXPECT_EQ(launcher_play(context_, platform_), "null");

  ASSERT_EQ(platform_->elevated_requests.size(), 1U);
  const platform::ElevatedStartRequest& request = platform_->elevated_requests[0];
  // A fixed mask value every elevated request carries.
  EXPECT_EQ(request.mask, 0x540U);
  EXPECT_EQ(request.verb, wide(u"runas"));
  EXPECT_EQ(request.file, wide_path(executable()));
  EXPECT_EQ(request.directory, wide_path(game() / "system"));
  EXPECT_EQ(request.parameters, c.parameters);
  EXPECT_EQ(request.show, 1);
  EXPECT_EQ(platform_->com_initialized, 1);
  // Initialization results 0 and 1 are each followed by one uninitialization; the other-mode
  // result is used without one.
  EXPECT_EQ(platform_->com_uninitialized, c.uninitialized);
  ASSERT_TRUE(wait_for_status("Game launch completed."));
  const auto statuses = snapshots_->statuses();
  ASSERT_GE(statuses.size(), 2U);
  EXPECT_EQ(statuses[0], kPermissionStatus);
  EXPECT_EQ(statuses[1], "Game process started (PID 77); checking startup...");
  const auto log = log_messages();
  ASSERT_GE(log.size(), 5U);
  // log[0] to log[2] are the request, folder and working-directory lines seen in the first test;
  // the elevation line follows them.
  EXPECT_EQ(log[3], kElevationLog);
  EXPECT_EQ(log[4], "Process created: game_pid=77");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElevatedPlayTest,
    ::testing::Values(
        // No arguments: no parameter text at all, not an empty one.
        ElevatedCase{"NoArguments", {}, 0, std::nullopt, 1},
        ElevatedCase{"QuotedArguments",
                     {"a b", "C:\\Games\\", "say \"hi\""},
                     1,
                     wide(uR"("a b" "C:\Games\\" "say \"hi\"")"),
                     1},
        // COM already set up in another mode is used as it is and left so.
        ElevatedCase{
            "ComInAnotherMode", {}, static_cast<std::int32_t>(0x80010106U), std::nullopt, 0}),
    [](const ::testing::TestParamInfo<ElevatedCase>& tested) { return tested.param.name; });

struct FailedCase {
  std::string name;
  std::vector<std::string> arguments;
  platform::OsError direct;
  // nullopt sets no elevated answer, an unexpected value makes the elevated start fail, and a null
  // process pointer is a start with no process handle.
  std::optional<testing::FakeWindowsPlatform::ElevatedAnswer> elevated;
  std::int32_t com_result = 0;
  std::string message;  // before " Log: "
  // Expected COM initializations; a case that fails before the prompt expects none.
  int initialized = 0;
  int uninitialized = 0;
};

void PrintTo(const FailedCase& c, std::ostream* os) {
  *os << c.name;
}

class FailedPlayTest : public PlayTest, public ::testing::WithParamInterface<FailedCase> {};

TEST_P(FailedPlayTest, EveryFailedStartIsExplainedInTheReplyTheStatusAndTheLog) {
  const FailedCase& c = GetParam();
  make_context(c.arguments);
  platform_->start_answers.push_back(std::unexpected(c.direct));
  platform_->elevated_answer = c.elevated;
  platform_->com_result = c.com_result;

  const CommandResult reply = launcher_play(context_, platform_);

  const std::string full = with_log_path(c.message);
  ASSERT_FALSE(reply);
  // The reply, the status and the last log line must all carry the same text, with the log path
  // appended.
  EXPECT_EQ(reply.error(), full);
  EXPECT_EQ(status(), "Launch failed: " + full);
  EXPECT_EQ(log_messages().back(), "Launch failed: " + full);
  EXPECT_EQ(platform_->com_initialized, c.initialized);
  EXPECT_EQ(platform_->com_uninitialized, c.uninitialized);
}

// A code other than 740 is not retried with elevation, so BadExecutable never touches COM. A NUL
// inside an argument is refused before COM is set up; the length constructor keeps the NUL, which
// a plain literal would end at. A failed COM initialization is not followed by an
// uninitialization. A declined prompt or a missing process handle happens after setup, so both
// counts are 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedPlayTest,
    ::testing::Values(
        FailedCase{"BadExecutable",
                   {},
                   {"%1 is not a valid Win32 application. (os error 193)", 193},
                   std::nullopt,
                   0,
                   "%1 is not a valid Win32 application. (os error 193) (OS code Some(193)). The "
                   "EXE is invalid or incompatible with this Windows installation; run Full Check.",
                   0,
                   0},
        FailedCase{"PromptDeclined",
                   {},
                   elevation_required(),
                   std::unexpected(platform::OsError{
                       "The operation was canceled by the user. (os error 1223)", 1223}),
                   0,
                   "The operation was canceled by the user. (os error 1223) (OS code Some(1223)). "
                   "The Windows administrator prompt was cancelled. Click Play again and approve "
                   "it to start the game.",
                   1,
                   1},
        FailedCase{"NulInAnArgument",
                   {std::string("bad\0arg", 7)},
                   elevation_required(),
                   std::nullopt,
                   0,
                   "Launch path or argument contains a NUL character (OS code None). " +
                       std::string(kLastHint),
                   0,
                   0},
        FailedCase{"ComFails",
                   {},
                   elevation_required(),
                   std::nullopt,
                   static_cast<std::int32_t>(0x80004005U),
                   "Cannot initialize Windows Shell COM: 0x80004005 (OS code None). " +
                       std::string(kLastHint),
                   1,
                   0},
        FailedCase{"NoProcessHandle",
                   {},
                   elevation_required(),
                   std::shared_ptr<ScriptedProcess>(),
                   0,
                   "Windows started the game without returning a process handle; startup "
                   "cannot be monitored (OS code None). " +
                       std::string(kLastHint),
                   1,
                   1}),
    [](const ::testing::TestParamInfo<FailedCase>& tested) { return tested.param.name; });

TEST_F(PlayTest, AMissingExecutableOrFolderIsReportedWithoutAStart) {
  make_context();
  // With the executable gone the launch stops after three log lines, and the folder line shows
  // exists=false, size=None.
  std::filesystem::remove(executable());
  const CommandResult missing = launcher_play(context_, platform_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), with_log_path("Game executable is missing: system/l2.exe"));
  const auto log = log_messages();
  ASSERT_EQ(log.size(), 3U);
  EXPECT_EQ(log[1], "Game folder=" + game().string() + ", executable=" + executable().string() +
                        ", exists=false, size=None, argument_count=0");

  // With no install folder the check fails before the executable is looked at; across both
  // refusals no start is recorded.
  context_->state.with([](LauncherState& state) { state.install_dir.reset(); });
  const CommandResult no_folder = launcher_play(context_, platform_);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), with_log_path("Choose your game folder first."));
  EXPECT_EQ(status(), "Launch failed: " + no_folder.error());
  EXPECT_TRUE(platform_->starts.empty());
}

TEST_F(PlayTest, ARealmWithoutConfigurationStartsWithoutArguments) {
  // Arguments are set, but the longterm realm has no configuration, so the game starts with none.
  make_context({"-seasonal"}, "longterm");
  platform_->start_answers.push_back(exits_at_once());

  EXPECT_EQ(launcher_play(context_, platform_), "null");
  ASSERT_EQ(platform_->starts.size(), 1U);
  EXPECT_TRUE(platform_->starts[0].arguments.empty());
  EXPECT_TRUE(log_messages()[1].ends_with("argument_count=0")) << log_messages()[1];
  EXPECT_TRUE(wait_for_status("Game launch completed."));
}

TEST_F(PlayTest, TheLaunchersPathIsLoggedInItsDebugForm) {
  struct Case {
    std::string name;
    std::optional<std::filesystem::path> launcher;
    std::string shown;
  };
  const Case cases[] = {
      {"unknown", std::nullopt, "None"},
      {"backslashes and quotes", "C:\\Games\\say \"hi\"\\launcher.exe",
       R"(Some("C:\\Games\\say \"hi\"\\launcher.exe"))"},
      {"characters that do not show", "/opt/zero\u200Bwidth\u00A0space/e\u0301\t/launcher",
       R"(Some("/opt/zero\u{200b}width\u{a0}space/e\u{301}\t/launcher"))"},
      {"printable non-ASCII", "/opt/J\u00E4ger/\u30B2\u30FC\u30E0/launcher",
       "Some(\"/opt/J\u00E4ger/\u30B2\u30FC\u30E0/launcher\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the log file makes messages[0] the first line of this iteration.
    std::filesystem::remove(log_path());
    make_context_with_executable({}, "seasonal", c.launcher);
    platform_->start_answers.push_back(exits_at_once());

    EXPECT_EQ(launcher_play(context_, platform_), "null");
    ASSERT_TRUE(wait_for_status("Game launch completed."));
    const std::vector<std::string> messages = log_messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0],
              "Play requested: realm=seasonal, os=windows, launcher_arch=x86_64, launcher_exe=" +
                  c.shown);
  }
}

TEST_F(PlayTest, IsRefusedWhileTheFolderIsNotReadyWithoutTouchingTheStatus) {
  make_context();
  // Syncing, or merely not ready, is refused the same way. Each refusal adds one log line, and no
  // status snapshot is taken, so the status keeps its earlier text.
  for (const auto& [syncing, ready] : {std::pair{true, false}, std::pair{false, false}}) {
    context_->state.with([&](LauncherState& state) {
      state.syncing = syncing;
      state.ready = ready;
    });
    const CommandResult reply = launcher_play(context_, platform_);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Wait for the client update to finish before playing.");
  }
  EXPECT_EQ(log_messages(),
            std::vector<std::string>(2, "Play refused: client is syncing or not ready"));
  EXPECT_EQ(status(), "Files are up to date.");
  EXPECT_EQ(snapshots_->count(), 0U);
  EXPECT_TRUE(platform_->starts.empty());
}

TEST_F(PlayTest, TwoPressesStartTwoGamesEachWithItsOwnWatch) {
  make_context();
  platform_->start_answers.push_back(exits_at_once(1));
  platform_->start_answers.push_back(exits_at_once(2));

  EXPECT_EQ(launcher_play(context_, platform_), "null");
  EXPECT_EQ(launcher_play(context_, platform_), "null");

  // Two watch outcomes in the log; the second start's text shields it from
  // the first watch, so the status ends as the second one leaves it.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Counts watch outcomes in the log; each start has its own watch and logs its own exit line.
  auto outcomes = [&] {
    const auto log = log_messages();
    return std::count_if(log.begin(), log.end(), [](const std::string& line) {
      return line.starts_with("Game process exited after");
    });
  };
  // Polls every 5 ms for up to 30 s, since the watches run apart from the command's return.
  while (outcomes() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(outcomes(), 2);
  EXPECT_EQ(platform_->starts.size(), 2U);
}

}  // namespace
}  // namespace launcher
