/*
 * Tests the snapshot the launcher sends to its page: the exact JSON text built from a
 * LauncherState and LauncherConfig, how readiness depends on the game executable on disk, and how
 * emit_state_update and update_state publish it through a LauncherContext. Expected text starts
 * from fresh_members, the values for a fresh state with test_config(); each case overrides only
 * the keys it changes, and object_text joins them in order without spaces. Broadcast tests give
 * the context a publisher callback that records every event. The last test changes the state from
 * several threads at once, to check that the page never receives a snapshot older than one it
 * already has.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/temp_folder.hpp"
#include "fakes/test_config.hpp"
#include "state/launcher_state.hpp"
#include "state/state_snapshot.hpp"
#include "support/uint128.hpp"

namespace launcher {
namespace {

using testing::TempFolder;
using testing::test_config;
using testing::write_file;

// The snapshot's keys with the JSON text of their values; a case replaces a
// few and the rest keep what a fresh state with test_config() gives.
using Members = std::vector<std::pair<std::string, std::string>>;

// The order here is the order the snapshot must write, since object_text emits members in list
// order and the comparison is byte for byte.
Members fresh_members() {
  return {
      {"updatingLauncher", "false"},
      {"launcherVersion", R"("0.5.0")"},
      {"launcherUpdate", "null"},
      {"launcherUpToDate", "false"},
      {"launcherUpdateError", "null"},
      {"selectedRealm", R"("seasonal")"},
      {"installDir", "null"},
      {"status", R"("Starting...")"},
      {"progress", "null"},
      {"operation", "null"},
      {"download", "null"},
      {"lastSync", "null"},
      {"ready", "false"},
      {"syncing", "true"},
      {"homePage", R"("https://home.example/")"},
      {"realms",
       R"([{"id":"seasonal","label":"Seasonal","infoUrl":"https://home.example/updater/seasonal.html"},)"
       R"({"id":"test","label":"Test \"Server\"","infoUrl":"https://home.example/"}])"},
      {"modifications", "{}"},
      {"availableModifications", "{}"},
  };
}

// Values are inserted as raw JSON text and keys unescaped; a comma goes before every member after
// the first, so {{"a","1"},{"b","2"}} gives {"a":1,"b":2}.
std::string object_text(const Members& members) {
  std::string text = "{";
  for (const auto& [key, value] : members) {
    if (text.size() > 1) text += ',';
    text += '"' + key + "\":" + value;
  }
  return text + '}';
}

// Checks the exact text, then parses it with ordered_json, which keeps keys in document order, so
// a misplaced key is named in the failure.
TEST(SnapshotJsonTest, FreshStateGivesEighteenKeysInOrder) {
  const std::string json = snapshot_to_json(build_state_snapshot(LauncherState{}, test_config()));

  EXPECT_EQ(json, object_text(fresh_members()));
  std::vector<std::string> keys;
  const auto parsed = nlohmann::ordered_json::parse(json);
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "updatingLauncher", "launcherVersion", "launcherUpdate", "launcherUpToDate",
                      "launcherUpdateError", "selectedRealm", "installDir", "status", "progress",
                      "operation", "download", "lastSync", "ready", "syncing", "homePage", "realms",
                      "modifications", "availableModifications"}));
}

// The buffer is not cleared first; the snapshot's text is added after "prefix:".
TEST(SnapshotJsonTest, SerializeAppendsToWhatIsInTheBuffer) {
  std::string buffer = "prefix:";
  serialize_state_snapshot(build_state_snapshot(LauncherState{}, test_config()), buffer);
  EXPECT_EQ(buffer, "prefix:" + object_text(fresh_members()));
}

struct JsonCase {
  std::string name;
  // Changes the state and the config before the snapshot is built.
  std::function<void(LauncherState&, LauncherConfig&)> change;
  Members expected;  // only the members that differ from a fresh state
};

void PrintTo(const JsonCase& c, std::ostream* out) {
  *out << c.name;
}

class SnapshotJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(SnapshotJson, WritesTheExactText) {
  LauncherState state;
  LauncherConfig config = test_config();
  GetParam().change(state, config);
  Members expected = fresh_members();
  for (const auto& [key, value] : GetParam().expected) {
    // Finds the member by key through a projection on the pair's first element.
    const auto it = std::ranges::find(expected, key, &Members::value_type::first);
    // A case naming a key that does not exist fails here instead of silently adding a member.
    ASSERT_NE(it, expected.end()) << key;
    // The value is replaced in place, so the key keeps its position in the order.
    it->second = value;
  }

  EXPECT_EQ(snapshot_to_json(build_state_snapshot(state, config)), object_text(expected));
}

// 2^64, used to build a completedAt past 64 bits: 3 * 2^64 + 7 = 55340232221128654855, which the
// expected text shows printed whole in decimal.
constexpr uint128 kTwoTo64 = uint128{1} << 64;

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotJson,
    ::testing::Values(
        JsonCase{"update_with_digest",
                 [](LauncherState& s, LauncherConfig&) {
                   // The digest is written under the key "sha256".
                   s.launcher_update = LauncherUpdate{"0.6.0", "https://dl.example/l.exe", "ab12"};
                   s.launcher_up_to_date = false;
                 },
                 {{"launcherUpdate",
                   R"({"version":"0.6.0","url":"https://dl.example/l.exe","sha256":"ab12"})"}}},
        JsonCase{"update_without_digest",
                 [](LauncherState& s, LauncherConfig&) {
                   // A missing digest is written as null, not left out.
                   s.launcher_update = LauncherUpdate{"0.6.0", "https://dl.example/l.exe", {}};
                 },
                 {{"launcherUpdate",
                   R"({"version":"0.6.0","url":"https://dl.example/l.exe","sha256":null})"}}},
        JsonCase{"flags_and_texts",
                 [](LauncherState& s, LauncherConfig&) {
                   s.updating_launcher = true;
                   s.launcher_up_to_date = true;
                   s.launcher_update_error = "timed out";
                   s.selected_realm = "longterm";
                   s.install_dir = "/games/Client";
                   s.status = "Checking files...";
                   s.syncing = false;
                 },
                 {{"updatingLauncher", "true"},
                  {"launcherUpToDate", "true"},
                  {"launcherUpdateError", R"("timed out")"},
                  {"selectedRealm", R"("longterm")"},
                  {"installDir", R"("/games/Client")"},
                  {"status", R"("Checking files...")"},
                  {"syncing", "false"}}},
        JsonCase{"progress_records",
                 [](LauncherState& s, LauncherConfig&) {
                   s.progress = Progress{3, 10};
                   // A zero progress is still a record, not null.
                   s.operation = Progress{0, 0};
                   // The total is 2^64 - 1, the largest 64-bit value, printed without loss.
                   s.download = DownloadProgress{"system/l2.exe", 512, 18446744073709551615u, 100};
                   s.last_sync = LastSync{5, 7, 1700000000000};
                 },
                 {{"progress", R"({"completed":3,"total":10})"},
                  {"operation", R"({"completed":0,"total":0})"},
                  {"download",
                   R"({"file":"system/l2.exe","downloaded":512,"total":18446744073709551615,)"
                   R"("bytesPerSecond":100})"},
                  {"lastSync",
                   R"({"criticalChecked":5,"normalChecked":7,"completedAt":1700000000000})"}}},
        JsonCase{
            "completed_at_above_64_bits",
            [](LauncherState& s, LauncherConfig&) {
              s.last_sync = LastSync{0, 0, kTwoTo64 * 3 + 7};
            },
            {{"lastSync",
              R"({"criticalChecked":0,"normalChecked":0,"completedAt":55340232221128654855})"}}},
        JsonCase{"completed_at_largest",
                 [](LauncherState& s, LauncherConfig&) {
                   // ~uint128{0} is 2^128 - 1 = 340282366920938463463374607431768211455, the
                   // largest completedAt.
                   s.last_sync = LastSync{1, 2, ~uint128{0}};
                 },
                 {{"lastSync", R"({"criticalChecked":1,"normalChecked":2,)"
                               R"("completedAt":340282366920938463463374607431768211455})"}}},
        JsonCase{"escapes",
                 [](LauncherState& s, LauncherConfig&) {
                   s.status = "q\" b\\ \b\f\n\r\t \x01\x1b\x1f\x7f " + std::string(1, '\0') +
                              " J\xC3\xA4ger \xE2\x82\xAC \xF0\x9F\x8E\xAE /";
                 },
                 {{"status",
                   "\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001b\\u001f\x7f \\u0000"
                   " J\xC3\xA4ger \xE2\x82\xAC \xF0\x9F\x8E\xAE /\""}}},
        JsonCase{"invalid_utf8_becomes_replacement_characters",
                 [](LauncherState& s, LauncherConfig&) {
                   // Each invalid byte becomes its own replacement character, so two bad bytes
                   // give two.
                   s.install_dir = std::filesystem::path("/games/\xFF\xC3");
                   // Both bytes of this sequence are rejected and each is replaced on its own.
                   s.status = "a\xC0\xAFz";
                 },
                 {{"installDir", "\"/games/\xEF\xBF\xBD\xEF\xBF\xBD\""},
                  {"status", "\"a\xEF\xBF\xBD\xEF\xBF\xBDz\""}}},
        JsonCase{"modifications_in_byte_order",
                 [](LauncherState& s, LauncherConfig&) {
                   // Keys come out in byte order: capitals before small letters, and '~' before
                   // any non-ASCII byte.
                   s.modifications = {{"effects", "low"},
                                      {"Audio", "off"},
                                      {"\xC3\xA9t\xC3\xA9", "on"},
                                      {"~last", "x"},
                                      {"audio", "on"}};
                 },
                 {{"modifications",
                   "{\"Audio\":\"off\",\"audio\":\"on\",\"effects\":\"low\",\"~last\":\"x\","
                   "\"\xC3\xA9t\xC3\xA9\":\"on\"}"}}},
        JsonCase{"available_modifications_keep_their_option_order",
                 [](LauncherState& s, LauncherConfig&) {
                   // Keys are sorted, but each option list keeps its given order, and an empty
                   // list is written as [].
                   s.available_modifications = {
                       {"textures", {"ultra", "high", "low"}}, {"Effects", {}}, {"audio", {"on"}}};
                 },
                 {{"availableModifications",
                   R"({"Effects":[],"audio":["on"],"textures":["ultra","high","low"]})"}}},
        JsonCase{"no_realms",
                 [](LauncherState&, LauncherConfig& c) {
                   // With no realms the array is empty; the backslash in the home page is escaped.
                   c.realms.clear();
                   c.home_page = "https://other.example/a\\b";
                 },
                 {{"realms", "[]"}, {"homePage", R"("https://other.example/a\\b")"}}}),
    [](const ::testing::TestParamInfo<JsonCase>& param_info) { return param_info.param.name; });

// Where the game folder is and what stands at system/l2.exe in it.
enum class Executable {
  missing,
  file,
  directory,
  link_to_file,
  dangling_link,
  link_to_directory,
  // "system" is itself a file, so the executable's path cannot exist.
  system_is_a_file,
};

struct ReadyCase {
  std::string name;
  Executable executable;
  bool state_ready;
  bool syncing;
  bool has_install_dir;
  bool expected;
};

void PrintTo(const ReadyCase& c, std::ostream* out) {
  *out << c.name;
}

// Builds one of the Executable layouts under folder; links point to absolute paths inside it.
void lay_out(const std::filesystem::path& folder, const Executable executable) {
  const std::filesystem::path system = folder / "system";
  const std::filesystem::path exe = system / "l2.exe";
  switch (executable) {
    case Executable::missing:
      std::filesystem::create_directories(system);
      break;
    case Executable::file:
      write_file(exe, "MZ");
      break;
    case Executable::directory:
      std::filesystem::create_directories(exe);
      break;
    case Executable::link_to_file:
      write_file(folder / "real.exe", "MZ");
      std::filesystem::create_directories(system);
      std::filesystem::create_symlink(folder / "real.exe", exe);
      break;
    case Executable::dangling_link:
      std::filesystem::create_directories(system);
      // The link target is never created.
      std::filesystem::create_symlink(folder / "gone.exe", exe);
      break;
    case Executable::link_to_directory:
      std::filesystem::create_directories(folder / "elsewhere");
      std::filesystem::create_directories(system);
      std::filesystem::create_symlink(folder / "elsewhere", exe);
      break;
    case Executable::system_is_a_file:
      write_file(system, "not a folder");
      break;
  }
}

class SnapshotReady : public ::testing::TestWithParam<ReadyCase> {};

TEST_P(SnapshotReady, NeedsTheGameExecutableOnDisk) {
  const ReadyCase& c = GetParam();
  const TempFolder temp;
  const std::filesystem::path folder = temp / "Client";
  lay_out(folder, c.executable);
  LauncherState state;
  state.ready = c.state_ready;
  state.syncing = c.syncing;
  if (c.has_install_dir) state.install_dir = folder;

  // Readiness is checked against the disk when the snapshot is built.
  EXPECT_EQ(build_state_snapshot(state, test_config()).ready, c.expected);
}

// The first seven cases vary only what is on disk; the last three keep a real file and switch off
// one of the state conditions.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotReady,
    ::testing::Values(
        ReadyCase{"executable_missing", Executable::missing, true, false, true, false},
        ReadyCase{"executable_present", Executable::file, true, false, true, true},
        ReadyCase{"directory_named_like_it", Executable::directory, true, false, true, false},
        ReadyCase{"link_to_a_file", Executable::link_to_file, true, false, true, true},
        ReadyCase{"dangling_link", Executable::dangling_link, true, false, true, false},
        ReadyCase{"link_to_a_directory", Executable::link_to_directory, true, false, true, false},
        ReadyCase{"system_is_a_file", Executable::system_is_a_file, true, false, true, false},
        ReadyCase{"syncing", Executable::file, true, true, true, false},
        ReadyCase{"state_not_ready", Executable::file, false, false, true, false},
        ReadyCase{"no_install_dir", Executable::file, true, false, false, false}),
    [](const ::testing::TestParamInfo<ReadyCase>& param_info) { return param_info.param.name; });

// A context whose publisher records every event it is sent.
class BroadcastTest : public ::testing::Test {
 protected:
  struct Event {
    std::string name;
    std::string payload;
  };

  // The publisher records each event, then runs on_event if a test set it, so a test can act while
  // an event is being sent.
  BroadcastTest()
      : context(test_config(), temp.path() / "data", LauncherState{},
                [this](std::string_view name, const std::string& payload) {
                  events.push_back({std::string(name), payload});
                  if (on_event) on_event();
                }) {}

  // Declared before context so that temp.path() is valid when the context is built in the
  // initializer list; members are built in declaration order.
  const TempFolder temp;
  LauncherContext context;
  std::vector<Event> events;
  std::function<void()> on_event;
};

TEST_F(BroadcastTest, EmitSendsOneUpdateWithTheCurrentSnapshot) {
  // Changing the state through with() sends nothing; only the emit below does, which the event
  // count shows.
  context.state.with([](LauncherState& state) { state.status = "Idle"; });
  emit_state_update(context);

  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "launcher:update");
  // The payload is the same text as a snapshot taken afterwards, so emit sends the current state.
  EXPECT_EQ(events[0].payload, snapshot_to_json(snapshot_state(context)));
}

TEST_F(BroadcastTest, UpdateStateAppliesTheChangeThenSendsOnce) {
  // Taking the state lock while the event goes out would stop the process,
  // so this also shows that the lock is released before sending.
  std::string status_while_sending;
  // Runs while the event is being sent and takes the state lock again.
  on_event = [&] {
    status_while_sending = context.state.with([](const LauncherState& s) { return s.status; });
  };
  update_state(context, [](LauncherState& state) {
    state.status = "Checking files...";
    state.progress = Progress{1, 4};
  });

  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "launcher:update");
  // The event sees the new status, so the change was applied before sending.
  EXPECT_EQ(status_while_sending, "Checking files...");
  EXPECT_EQ(events[0].payload, snapshot_to_json(snapshot_state(context)));
  // The progress change is in the sent payload too.
  EXPECT_NE(events[0].payload.find(R"("progress":{"completed":1,"total":4})"), std::string::npos);
}

// Readiness is computed when each snapshot is built, so an executable that appears later makes the
// next snapshot ready without any change to the state.
TEST_F(BroadcastTest, ExecutableThatAppearsLaterMakesTheNextSnapshotReady) {
  const std::filesystem::path folder = temp / "Client";
  std::filesystem::create_directories(folder / "system");
  update_state(context, [&](LauncherState& state) {
    state.install_dir = folder;
    state.syncing = false;
    state.ready = true;
  });
  ASSERT_EQ(events.size(), 1u);
  // The first payload is not ready because system/l2.exe did not exist yet.
  EXPECT_NE(events[0].payload.find(R"("ready":false)"), std::string::npos);

  write_file(folder / "system" / "l2.exe", "MZ");

  EXPECT_TRUE(snapshot_state(context).ready);
}

// Threads that change the state and broadcast at the same time (a job's
// progress, the version check, a command): the page must never be sent a
// snapshot older than one it already has, and the last one it gets is the
// state as it ended.
TEST(BroadcastOrderTest, ThePageNeverGoesBackToAnOlderSnapshot) {
  const TempFolder temp;
  std::mutex received_mutex;
  std::vector<long> received;
  LauncherContext context(test_config(), temp.path() / "data", LauncherState{},
                          [&](std::string_view, const std::string& payload) {
                            const std::lock_guard lock(received_mutex);
                            // Each status is a change number, so the received list shows the order
                            // in which snapshots reached the page.
                            received.push_back(std::stol(
                                nlohmann::json::parse(payload).at("status").get<std::string>()));
                          });
  constexpr int kThreads = 4;
  constexpr int kChanges = 2000;
  // Only the change functions touch this counter, so the test relies on update_state applying
  // changes one at a time.
  long changes = 0;
  {
    // jthreads join when this block ends, so every update and send has finished before the checks
    // below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kChanges; ++i) {
          update_state(context,
                       [&](LauncherState& state) { state.status = std::to_string(++changes); });
        }
      });
    }
  }

  ASSERT_FALSE(received.empty());
  // adjacent_find with greater finds the first value followed by a smaller one; none means the
  // numbers never go down.
  EXPECT_EQ(std::ranges::adjacent_find(received, std::greater<>{}), received.end())
      << "a snapshot arrived after a newer one";
  // The last snapshot is the final state: 4 threads times 2000 changes is 8000.
  EXPECT_EQ(received.back(), kThreads * kChanges);
}

}  // namespace
}  // namespace launcher
