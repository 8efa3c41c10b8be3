// The launcher's start-up as a whole program: the headless driver run as a
// child process, with its application data folder in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/child_process.hpp"
#include "fakes/data_folder_name.hpp"
#include "fakes/temp_folder.hpp"

namespace launcher {
namespace {

using nlohmann::ordered_json;
using testing::ChildResult;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Every run starts the driver from this path, taken from the LAUNCHER_DRIVER_PATH macro.
const std::string kDriverPath = LAUNCHER_DRIVER_PATH;
using testing::kDataFolderName;

// Each DriverWorld writes this configuration. The stored-choice cases rely on its realm ids:
// "test" is kept as a stored choice, while "TEST" matches none of them and gives "seasonal", the
// first realm listed here. Changing the ids or their order changes what those cases must expect.
constexpr std::string_view kConfig = R"({
  "homePage": "https://www.brackwater.example/",
  "updaterBaseUrl": "https://www.brackwater.example/html/updater/",
  "manifestUrl": "https://update.brackwater.example/v2/files.xml",
  "realms": [
    {"id": "seasonal", "label": "Seasonal", "infoPage": "seasonal-responsive.html",
     "launchExecutable": "system/l2.exe", "launchArguments": []},
    {"id": "longterm", "label": "Long term", "infoPage": "longterm-responsive.html",
     "launchExecutable": "system/l2.exe", "launchArguments": []},
    {"id": "test", "label": "Test Server", "infoPage": "/",
     "launchExecutable": "system/l2.exe", "launchArguments": []}
  ]
})";

// One temporary world for a driver run: its configuration file, the folder
// it takes for its own executable's, and XDG_DATA_HOME.
class DriverWorld {
 public:
  // The data folder under data_home() is not made here. Tests can leave it absent for the driver
  // to create, put a file in its place, or write a state file into it (write_file is relied on to
  // make the parent folders).
  DriverWorld() {
    write_file(config_file(), kConfig);
    std::filesystem::create_directories(exe_dir());
    std::filesystem::create_directories(data_home());
  }

  std::filesystem::path config_file() const { return root_ / "launcher.config.json"; }
  std::filesystem::path exe_dir() const { return root_ / "Brackwater Game"; }
  std::filesystem::path data_home() const { return root_ / "data"; }
  // run_driver points XDG_DATA_HOME at data_home(), so this is where the driver is expected to
  // keep its files.
  std::filesystem::path data_folder() const { return data_home() / kDataFolderName; }
  std::filesystem::path state_file() const { return data_folder() / "launcher-state.json"; }
  // Where a state file the driver cannot read is expected to be moved; StoredCase.set_aside and
  // the oversized-file test check its bytes.
  std::filesystem::path set_aside_file() const {
    return data_folder() / "launcher-state.unreadable.json";
  }
  // Exposed so that run_driver can use the temporary root as WORK for the start-up script, and
  // tests can put files beside the world's folders.
  const TempFolder& root() const { return root_; }

 private:
  // Every path above is derived from this one folder, so a world's files never mix with another's.
  TempFolder root_;
};

// The defaults give a run with empty input, no added variables and nothing removed; the designated
// initialisers in the tests spell out all three fields.
struct DriverOptions {
  std::string input;
  std::map<std::string, std::string> environment;
  // Names are removed with env -u, which runs after the child's environment is set. That is how
  // no_data_home takes away even the XDG_DATA_HOME that run_driver always sets.
  std::vector<std::string> unset;  // names taken out of the driver's environment
};

// Runs the driver with its standard input held open until it has written its
// first line, and only then ends the input. The driver ends at the end of its
// input without waiting for the start-up tasks, so a run with nothing to read
// may end before the start-up check has said anything at all.
constexpr const char* kFirstLineScript = R"(
# A child that has ended but not been waited for is a zombie ("Z"), not running.
running() { { read -r _ _ state _ < "/proc/$1/stat"; } 2>/dev/null && [ "$state" != Z ]; }
mkfifo "$WORK/input" || exit 90
"$@" < "$WORK/input" > "$WORK/output" 2> "$WORK/errors" &
driver=$!
exec 3> "$WORK/input"
tries=0
while [ ! -s "$WORK/output" ] && [ "$tries" -lt 1000 ] && running "$driver"; do
  tries=$((tries + 1))
  sleep 0.01
done
exec 3>&-
wait "$driver"
status=$?
cat "$WORK/output"
cat "$WORK/errors" >&2
exit "$status"
)";

struct DriverRun {
  ChildResult result;
  std::vector<ordered_json> lines;  // standard output, one JSON value per line
};

// Under given, the whole input text is handed to the child at once. Under held_until_first_line,
// the driver's input comes from the script's fifo instead.
enum class Input { given, held_until_first_line };

// The options are taken by value so that the input can be moved out and WORK added without
// touching the caller's copy. The resulting command is built in layers: an optional sh prefix,
// then an optional env prefix, then the driver itself. For example: sh -c script sh /usr/bin/env
// -u HOME driver --config … --exe-dir ….
DriverRun run_driver(const DriverWorld& world, DriverOptions options = {},
                     const Input input = Input::given) {
  testing::ChildOptions child;
  if (input == Input::held_until_first_line) {
    // The "sh" after the script becomes $0, so the script's "$@" is exactly the env and driver
    // arguments that are appended below.
    child.arguments = {"/bin/sh", "-c", kFirstLineScript, "sh"};
    // The script creates its fifo and its output and error files under WORK, so they land inside
    // the temporary root.
    options.environment["WORK"] = world.root().path().string();
  }
  if (!options.unset.empty()) {
    child.arguments.push_back("/usr/bin/env");
    for (const std::string& name : options.unset) {
      child.arguments.push_back("-u");
      child.arguments.push_back(name);
    }
  }
  // These arguments come last, so that any prefix pushed above runs them as its command.
  for (const std::string& argument :
       {kDriverPath, std::string("--config"), world.config_file().string(), std::string("--exe-dir"),
        world.exe_dir().string()}) {
    child.arguments.push_back(argument);
  }
  child.input = std::move(options.input);
  // XDG_DATA_HOME is set first so that options.environment can replace it, as data_home_is_file
  // does.
  child.environment = {{"XDG_DATA_HOME", world.data_home().string()}};
  for (auto& [name, value] : options.environment) child.environment[name] = value;
  // Against a hang only: a run takes a fraction of a second.
  child.time_limit = std::chrono::seconds(60);

  // The output is split on '\n'. remove_prefix consumes each newline, so a final newline leaves no
  // empty line, and a last line without one is still taken whole. For example, "a\nb\n" gives two
  // lines.
  DriverRun run{.result = testing::run_child(child), .lines = {}};
  std::string_view out = run.result.out;
  while (!out.empty()) {
    const auto end = out.find('\n');
    const std::string_view line = out.substr(0, end);
    // Parsing without exceptions turns a line that is not JSON into a discarded value instead of
    // throwing. Such a line then fails the is_object checks in the tests.
    run.lines.push_back(ordered_json::parse(line, nullptr, false));
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
  }
  return run;
}

// ordered_json keeps keys in the order they were parsed, so this list shows the driver's own key
// order. The tests compare it exactly.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The replies among the output lines, by command.
std::vector<ordered_json> replies_to(const DriverRun& run, std::string_view command) {
  std::vector<ordered_json> replies;
  for (const ordered_json& line : run.lines) {
    // The is_object check comes first, so a discarded or non-object line is skipped before
    // contains and operator[] are used on it.
    if (line.is_object() && line.contains("reply") && line["reply"] == command) {
      replies.push_back(line);
    }
  }
  return replies;
}

// Command names are pasted in without escaping, so they must not contain quotes or backslashes.
// Each command gets empty args and its own line.
std::string command_lines(const std::vector<std::string_view>& commands) {
  std::string input;
  for (const std::string_view command : commands) {
    input += R"({"command":")" + std::string(command) + R"(","args":{}})" + "\n";
  }
  return input;
}

TEST(DriverOutput, TheFirstLineIsTheStateWithEveryKeyInOrder) {
  const DriverWorld world;

  // Without the held input, the driver might end at end of input before its first line; the test
  // needs that line to exist.
  const DriverRun run = run_driver(world, {}, Input::held_until_first_line);

  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  ASSERT_FALSE(run.lines.empty()) << run.result.err;
  const ordered_json& first = run.lines.front();
  ASSERT_TRUE(first.is_object()) << run.result.out;
  // Both lists are compared in order, so a reordered or renamed key in the driver breaks this test
  // just as a missing one would.
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"event", "payload"}));
  EXPECT_EQ(first.value("event", ""), "launcher:update");
  EXPECT_EQ(keys_of(first.value("payload", ordered_json::object())),
            (std::vector<std::string>{"updatingLauncher", "launcherVersion", "launcherUpdate",
                                      "launcherUpToDate", "launcherUpdateError", "selectedRealm",
                                      "installDir", "status", "progress", "operation", "download",
                                      "lastSync", "ready", "syncing", "homePage", "realms",
                                      "modifications", "availableModifications"}));
}

TEST(DriverOutput, EndOfInputEndsItAfterTheReplies) {
  const DriverWorld world;

  // All three commands are in one input. The driver must reply to each of them and then end at end
  // of input, whatever the start-up check is still doing.
  const DriverRun run = run_driver(
      world,
      {.input = command_lines({"launcher_get_state", "launcher_play", "launcher_nope"}),
       .environment = {},
       .unset = {}});

  // Against the 60-second limit, this shows that end of input alone ended the run.
  EXPECT_FALSE(run.result.timed_out);
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;

  const auto state = replies_to(run, "launcher_get_state");
  ASSERT_EQ(state.size(), 1U) << run.result.out;
  EXPECT_EQ(keys_of(state[0]), (std::vector<std::string>{"reply", "ok", "value"}));
  EXPECT_EQ(state[0]["ok"], true);
  // With no state file, the install folder falls back to the executable's folder.
  EXPECT_EQ(state[0]["value"].value("installDir", ""), world.exe_dir().string());

  const auto check = replies_to(run, "launcher_play");
  ASSERT_EQ(check.size(), 1U) << run.result.out;
  EXPECT_EQ(keys_of(check[0]), (std::vector<std::string>{"reply", "ok", "error"}));
  EXPECT_EQ(check[0]["ok"], false);
  // Still starting: the folder is not ready to play.
  EXPECT_EQ(check[0].value("error", ""), "Wait for the client update to finish before playing.");

  const auto unknown = replies_to(run, "launcher_nope");
  ASSERT_EQ(unknown.size(), 1U) << run.result.out;
  EXPECT_EQ(unknown[0]["ok"], false);
}

// The same input goes on after launcher_close, so only close itself may reply.
TEST(DriverOutput, CloseEndsItAndLaterLinesAreIgnored) {
  const DriverWorld world;

  const DriverRun run = run_driver(
      world,
      {.input = command_lines({"launcher_close", "launcher_get_state", "launcher_full_check"}),
       .environment = {},
       .unset = {}});

  EXPECT_FALSE(run.result.timed_out);
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  const auto close = replies_to(run, "launcher_close");
  ASSERT_EQ(close.size(), 1U) << run.result.out;
  EXPECT_EQ(close[0]["ok"], true);
  // Close carries a null value, not a state.
  EXPECT_TRUE(close[0]["value"].is_null());
  EXPECT_TRUE(replies_to(run, "launcher_get_state").empty()) << run.result.out;
  EXPECT_TRUE(replies_to(run, "launcher_full_check").empty()) << run.result.out;
}

enum class StartFault { config_not_json, no_data_home, data_home_is_file, data_folder_is_file };

struct FatalCase {
  std::string_view name;
  StartFault fault;
  std::string_view message_start;
};

// Gives each parameter its case name in the test output instead of a byte dump.
void PrintTo(const FatalCase& c, std::ostream* os) {
  *os << c.name;
}

class FatalStopTest : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalStopTest, StopsWithOneLineOnStandardError) {
  const FatalCase& c = GetParam();
  const DriverWorld world;
  DriverOptions options;
  // Each fault breaks start-up at a different step: reading the configuration, finding the data
  // home, or writing the first state under it.
  switch (c.fault) {
    case StartFault::config_not_json:
      write_file(world.config_file(), "homePage = https://www.brackwater.example/");
      break;
    case StartFault::no_data_home:
      // Both variables are removed. The expected message shows that the driver is then left with
      // no folder for its data.
      options.unset = {"XDG_DATA_HOME", "HOME"};
      break;
    case StartFault::data_home_is_file:
      // XDG_DATA_HOME now names an ordinary file, so no data folder can be made beneath it.
      options.environment["XDG_DATA_HOME"] = (world.root() / "data-file").string();
      write_file(world.root() / "data-file", "not a folder");
      break;
    case StartFault::data_folder_is_file:
      write_file(world.data_folder(), "not a folder");
      break;
  }

  // With no input the driver would end at end of input in any case; each of these faults must stop
  // it first with code 101.
  const DriverRun run = run_driver(world, options);

  EXPECT_FALSE(run.result.timed_out);
  EXPECT_EQ(run.result.exit_code, 101);
  EXPECT_TRUE(run.result.err.starts_with(c.message_start)) << run.result.err;
  EXPECT_TRUE(run.result.err.ends_with("\n")) << run.result.err;
  // The first newline is the last character, so standard error holds exactly one line.
  EXPECT_EQ(run.result.err.find('\n'), run.result.err.size() - 1) << run.result.err;
  EXPECT_EQ(run.result.out, "");
}

// Only the start of each message is fixed. The rest, for example the parser's own detail or the
// path, may vary.
INSTANTIATE_TEST_SUITE_P(
    Faults, FatalStopTest,
    ::testing::Values(
        FatalCase{
            "config_not_json", StartFault::config_not_json,
            R"(failed to parse launcher.config.json: "Failed to parse launcher.config.json: )"},
        FatalCase{"no_data_home", StartFault::no_data_home, "app data dir must be resolvable: "},
        FatalCase{"data_home_is_file", StartFault::data_home_is_file,
                  R"(failed to persist initial launcher state: ")"},
        FatalCase{"data_folder_is_file", StartFault::data_folder_is_file,
                  R"(failed to persist initial launcher state: ")"}));

struct StoredCase {
  std::string_view name;
  std::optional<std::string_view> stored;  // the text of launcher-state.json, if there is one
  std::string_view selected_realm;
  // The expected installDir; an empty optional means the executable's folder. That folder is known
  // only inside the test, from the world.
  std::optional<std::string_view> install_dir;  // nothing: the executable's folder
  std::string_view modifications;               // JSON
  // When false, the state file must still hold exactly the stored bytes. Cases with no stored text
  // must therefore set it to true, or the comparison would read an empty optional.
  bool rewritten;
  bool set_aside;  // the stored bytes are kept in launcher-state.unreadable.json
};

void PrintTo(const StoredCase& c, std::ostream* os) {
  *os << c.name;
}

class StoredChoicesTest : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredChoicesTest, AreTakenUpAtStart) {
  const StoredCase& c = GetParam();
  const DriverWorld world;
  if (c.stored) write_file(world.state_file(), *c.stored);
  const std::string install_dir =
      c.install_dir ? std::string(*c.install_dir) : world.exe_dir().string();

  // A single get_state reply shows what the driver took up from the stored record at start.
  const DriverRun run = run_driver(
      world, {.input = command_lines({"launcher_get_state"}), .environment = {}, .unset = {}});

  ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
  const auto replies = replies_to(run, "launcher_get_state");
  ASSERT_EQ(replies.size(), 1U) << run.result.out;
  const ordered_json payload = replies[0].value("value", ordered_json::object());
  EXPECT_EQ(payload.value("selectedRealm", ""), c.selected_realm);
  EXPECT_EQ(payload.value("installDir", ""), install_dir);
  // Compared as parsed JSON, so the expected string's spacing does not matter.
  EXPECT_EQ(payload.value("modifications", ordered_json()), ordered_json::parse(c.modifications));

  // When set aside, the bytes must match the stored text exactly. Otherwise no set-aside file may
  // exist at all.
  if (c.set_aside) {
    EXPECT_EQ(read_file(world.set_aside_file()), *c.stored);
  } else {
    EXPECT_FALSE(std::filesystem::exists(world.set_aside_file()));
  }
  const std::string now = read_file(world.state_file());
  if (!c.rewritten) {
    EXPECT_EQ(now, *c.stored);
    return;
  }
  // value_or("") lets no_file compare against an empty text; the driver must have written
  // something.
  ASSERT_NE(now, c.stored.value_or("")) << "not rewritten";
  const ordered_json written = ordered_json::parse(now, nullptr, false);
  ASSERT_TRUE(written.is_object()) << now;
  EXPECT_EQ(written.value("selectedRealm", ""), c.selected_realm);
  EXPECT_EQ(written.value("installDir", ""), install_dir);
  // The selections of the old record are not carried over.
  const ordered_json selections = written.value("modificationSelections", ordered_json::object());
  // Every folder that was kept must have its selections emptied.
  for (const auto& [folder, groups] : selections.items()) {
    EXPECT_EQ(groups, ordered_json::object()) << folder;
  }
}

// The stored records are written on one line, unlike the launcher's own
// files, so any rewrite shows in the bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredChoicesTest,
    ::testing::Values(
        StoredCase{"realm_and_folder",
                   R"({"selectedRealm":"test","installDir":"/games/brackwater",)"
                   R"("modificationSelections":{"/games/brackwater":{"interface":"classic"},)"
                   R"("/games/old":{"interface":"modern"}}})",
                   "test", "/games/brackwater", R"({"interface":"classic"})", false, false},
        StoredCase{"unknown_realm_and_folder",
                   R"({"selectedRealm":"TEST","installDir":"/games/brackwater"})", "seasonal",
                   "/games/brackwater", "{}", false, false},
        StoredCase{
            "lone_surrogates",
            R"({"note\ud800":"\udc00","selectedRealm":"test","installDir":"/games/\ud800bw",)"
            R"("modificationSelections":{"/games/\ud800bw":{"interface":"cl\udbffassic"}}})",
            "test",
            "/games/\xEF\xBF\xBD"
            "bw",
            "{\"interface\":\"cl\xEF\xBF\xBD"
            "assic\"}",
            false, false},
        StoredCase{"no_file", std::nullopt, "seasonal", std::nullopt, "{}", true, false},
        StoredCase{"empty_record", "{}", "seasonal", std::nullopt, "{}", true, false},
        StoredCase{"folder_null", R"({"selectedRealm":"longterm","installDir":null})", "longterm",
                   std::nullopt, "{}", true, false},
        StoredCase{"cut_short",
                   R"({"selectedRealm":"test","installDir":"/games/brackwater",)"
                   R"("modificationSelections":{"/games/brackwater":{"interf)",
                   "seasonal", std::nullopt, "{}", true, true},
        StoredCase{"not_utf8", "{\"selectedRealm\":\"test\",\"installDir\":\"/games/\xff\"}",
                   "seasonal", std::nullopt, "{}", true, true},
        StoredCase{"selections_null",
                   R"({"selectedRealm":"test","installDir":"/games/brackwater",)"
                   R"("modificationSelections":null})",
                   "seasonal", std::nullopt, "{}", true, true}));

// A file over the size the launcher reads, beside one an earlier start set
// aside: the newer one takes its place, every byte of it.
TEST(UnreadableStateFile, ReplacesTheOneSetAsideEarlier) {
  // The oversized file and the existing set-aside file are both present before the run.
  const DriverWorld world;
  std::string stored = R"({"selectedRealm":"test","installDir":"/games/brackwater")";
  // 16 * 1024 * 1024 = 16,777,216 spaces are inserted after the opening brace, so the text stays
  // valid JSON but grows past 16 MiB.
  stored.insert(1, std::string(16 * 1024 * 1024, ' '));
  write_file(world.state_file(), stored);
  write_file(world.set_aside_file(), "set aside by an earlier start");

  const DriverRun run = run_driver(
      world, {.input = command_lines({"launcher_get_state"}), .environment = {}, .unset = {}});

  ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
  const auto replies = replies_to(run, "launcher_get_state");
  ASSERT_EQ(replies.size(), 1U) << run.result.out;
  EXPECT_EQ(replies[0]["value"].value("selectedRealm", ""), "seasonal");
  EXPECT_EQ(replies[0]["value"].value("installDir", ""), world.exe_dir().string());
  // Compared with == so that a failure prints the short message instead of 16 MiB of text.
  EXPECT_TRUE(read_file(world.set_aside_file()) == stored) << "not the bytes stored";
  const ordered_json written = ordered_json::parse(read_file(world.state_file()), nullptr, false);
  // After the set-aside, the rewritten state holds the default folder.
  EXPECT_EQ(written.value("installDir", ""), world.exe_dir().string());
  // Nothing is said about it.
  EXPECT_EQ(run.result.err, "");
}

TEST(StaleHelpers, AreGoneAfterStartAndEverythingElseStays) {
  const DriverWorld world;
  // Both stale names have the form launcher-update-helper-, a number, and .exe.
  const std::vector<std::string_view> stale{"launcher-update-helper-1234.exe",
                                            "launcher-update-helper-7.exe"};
  // Each kept name differs from that form in one way: no number, an upper-case extension, a
  // further suffix, or another prefix.
  const std::vector<std::string_view> kept{
      "launcher-update-helper-.exe", "launcher-update-helper-12.EXE",
      "launcher-update-helper-12.exe.old", "launcher-update-job-1.json"};
  for (const std::string_view name : stale) write_file(world.data_folder() / name, "old helper");
  for (const std::string_view name : kept) write_file(world.data_folder() / name, "keep me");

  // No input is given: the helpers must be gone by the time the driver ends at end of input.
  const DriverRun run = run_driver(world);

  ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
  for (const std::string_view name : stale) {
    EXPECT_FALSE(std::filesystem::exists(world.data_folder() / name)) << name;
  }
  for (const std::string_view name : kept) {
    EXPECT_EQ(read_file(world.data_folder() / name), "keep me") << name;
  }
}

}  // namespace
}  // namespace launcher
