// The launcher executable's two run modes, told apart by its first argument.
// The demo's window is the launcher's own start, and takes the helper mode as
// the launcher does: its helper copy is what replaces it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/child_process.hpp"
#include "fakes/data_folder_name.hpp"
#include "fakes/launch_log_messages.hpp"
#include "fakes/private_display.hpp"
#include "fakes/temp_folder.hpp"
#include "support/sha256.hpp"

namespace launcher {
namespace {

using testing::ChildResult;
using testing::names_in;
using testing::read_file;
using testing::run_child;
using testing::TempFolder;
using testing::write_file;

const std::string kLauncher = LAUNCHER_EXE_PATH;
const std::string kDemoLauncher = LAUNCHER_DEMO_EXE_PATH;
using testing::kDataFolderName;

ChildResult run_with_data_folder(std::vector<std::string> arguments,
                                 std::map<std::string, std::string> environment) {
  testing::ChildOptions options;
  options.arguments = std::move(arguments);
  options.environment = std::move(environment);
  // Against a hang only: every run here ends by itself well before, even a
  // sanitizer build's start of the window on a loaded machine.
  options.time_limit = std::chrono::seconds(180);
  return run_child(options);
}

bool is_empty_folder(const std::filesystem::path& folder) {
  return std::filesystem::is_directory(folder) && std::filesystem::is_empty(folder);
}

// A program that has the helper mode: the launcher or the demo's window.
struct HelperProgram {
  std::string name;
  std::string path;
};

void PrintTo(const HelperProgram& program, std::ostream* os) { *os << program.name; }

class HelperMode : public ::testing::TestWithParam<HelperProgram> {};

TEST_P(HelperMode, TheSwitchAloneEndsAtOnceWithoutTouchingAnything) {
  const TempFolder data;

  const ChildResult result = run_with_data_folder({GetParam().path, "--launcher-update-helper"},
                                                  {{"XDG_DATA_HOME", data.path().string()}});

  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(is_empty_folder(data.path()));
}

TEST_P(HelperMode, AJobPathRunsTheHelperAndIgnoresFurtherArguments) {
  const TempFolder data;

  const ChildResult result = run_with_data_folder(
      {GetParam().path, "--launcher-update-helper", "/some/job.json", "extra1", "extra2"},
      {{"XDG_DATA_HOME", data.path().string()}});

  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(is_empty_folder(data.path()));
}

// The helper checks the staged file before anything else: the launcher's
// own ELF header with e_machine AArch64 (x86-64 where the launcher is built
// for AArch64), with its right digest, must not take the launcher's place.
TEST_P(HelperMode, AStagedLauncherForAnotherMachineReplacesNothing) {
  const TempFolder temp;
  const std::filesystem::path install = temp / "install";
  const std::filesystem::path app_data = temp / "app";
  const std::filesystem::path target = install / "brackwater-launcher";
  const std::filesystem::path staged = install / "brackwater-launcher.v0.6.0.77.tmp";
  const std::string old_launcher = "#!/bin/sh\n: > restarted\n";
  write_file(target, old_launcher);
  std::filesystem::permissions(target, std::filesystem::perms(0755));
  std::string foreign = read_file(GetParam().path).substr(0, 64);
  const bool aarch64 = foreign[18] == '\xB7' && foreign[19] == '\0';
  foreign[18] = aarch64 ? '\x3E' : '\xB7';
  foreign[19] = '\0';
  write_file(staged, foreign);
  const std::filesystem::path job_file = app_data / "launcher-update-job-77.json";
  write_file(job_file,
             nlohmann::json{{"pid", ::getpid()},
                            {"target", target.string()},
                            {"staged", staged.string()},
                            {"backup", (install / "brackwater-launcher_old.exe").string()},
                            {"sha256", sha256_hex(foreign)},
                            {"app_data", app_data.string()},
                            {"target_identity", "not looked at before the check"}}
                 .dump());
  write_file(app_data / "launcher-update-job-77.commit", "install");

  const ChildResult result =
      run_with_data_folder({GetParam().path, "--launcher-update-helper", job_file.string()},
                           {{"XDG_DATA_HOME", (temp / "xdg").string()}});

  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(testing::launch_log_messages(app_data / "launcher-launch.log"),
            std::vector<std::string>{"Launcher replacement result: Err(\"The downloaded update is "
                                     "not a Linux executable for this machine.\")"});
  EXPECT_EQ(read_file(target), old_launcher);
  EXPECT_EQ(names_in(install),
            (std::vector<std::string>{"brackwater-launcher", "brackwater-launcher.v0.6.0.77.tmp"}));
  EXPECT_EQ(names_in(app_data),
            (std::vector<std::string>{"launcher-launch.lock", "launcher-launch.log"}));
}

INSTANTIATE_TEST_SUITE_P(Programs, HelperMode,
                         ::testing::Values(HelperProgram{"Launcher", kLauncher},
                                           HelperProgram{"DemoLauncher", kDemoLauncher}),
                         [](const ::testing::TestParamInfo<HelperProgram>& program) {
                           return program.param.name;
                         });

// Starts the launcher in the background, waits until its state file appears
// and then ends it with SIGTERM. It prints "state file written" when the file
// came, and the launcher's wait status: 143 when the signal ended it, so it
// was still running; its own exit code when it had already ended by itself.
constexpr const char* kWatchScript = R"sh(
# A child that has ended but not been waited for is a zombie ("Z"), not running.
running() { { read -r _ _ state _ < "/proc/$1/stat"; } 2>/dev/null && [ "$state" != Z ]; }
"$@" &
launcher=$!
deadline=$(($(date +%s) + 90))
while [ ! -e "$STATE_FILE" ] && [ "$(date +%s)" -lt "$deadline" ] && running "$launcher"; do
  sleep 0.01
done
[ -e "$STATE_FILE" ] && echo "state file written"
kill -TERM "$launcher" 2>/dev/null
wait "$launcher"
echo "status $?"
)sh";

// The normal mode opens a real window, so it gets an X server of its own.
class NormalModeTest : public ::testing::TestWithParam<std::vector<std::string>> {
 protected:
  static void SetUpTestSuite() { display_ = new testing::PrivateDisplay(); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  static testing::PrivateDisplay* display_;
};

testing::PrivateDisplay* NormalModeTest::display_ = nullptr;

TEST_P(NormalModeTest, RunsTheStartUpAndKeepsRunning) {
  const TempFolder data;
  const std::filesystem::path state_file = data / kDataFolderName / "launcher-state.json";
  std::vector<std::string> arguments{"/bin/sh", "-c", kWatchScript, "sh", kLauncher};
  for (const std::string& argument : GetParam()) arguments.push_back(argument);

  const ChildResult result =
      run_with_data_folder(arguments, {{"XDG_DATA_HOME", data.path().string()},
                                       {"STATE_FILE", state_file.string()},
                                       {"DISPLAY", display_->name()}});

  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.out, "state file written\nstatus 143\n") << result.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(state_file));
}

TEST(NormalMode, WithoutADisplayItStopsWithCode101BeforeTouchingAnything) {
  const TempFolder data;

  const ChildResult result = run_with_data_folder(
      {kLauncher},
      {{"XDG_DATA_HOME", data.path().string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});

  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 101);
  EXPECT_NE(result.err.find("the display cannot be opened"), std::string::npos) << result.err;
  EXPECT_TRUE(is_empty_folder(data.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, NormalModeTest,
    ::testing::Values(std::vector<std::string>{},
                      std::vector<std::string>{"--LAUNCHER-UPDATE-HELPER", "x"},
                      std::vector<std::string>{"--launcher-update-helper=x"},
                      std::vector<std::string>{"-launcher-update-helper", "x"},
                      std::vector<std::string>{"other", "--launcher-update-helper", "x"}));

}  // namespace
}  // namespace launcher
