// Choices the page sends all at once, as quick clicks do: the headless driver
// as a child process hands them to the launcher one after another, and its
// tasks run them in whatever order the system picks. Each burst must end on
// its last choice, with the files of exactly that choice installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/driver_session.hpp"
#include "fakes/temp_folder.hpp"
#include "sync_world.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DriverSession;
using testing::kJobTime;
using testing::read_file;
using testing::small_game;
using testing::SourceFiles;
using testing::SyncWorld;
using testing::wait_until_settled;

struct Sent {
  std::string command;
  json args = json::object();
};

Sent realm(const std::string& id) {
  return {"launcher_select_realm", {{"realmId", id}}};
}

// The replies of `count` commands sent after line `from`, in the order they came.
std::vector<json> replies(const DriverSession& session, std::size_t from, const std::size_t count) {
  std::vector<json> found;
  while (found.size() < count) {
    const auto index = session.wait_for_line(
        [](const json& line) { return line.contains("reply"); }, kJobTime, from);
    if (!index) break;
    found.push_back(session.lines()[*index]);
    from = *index + 1;
  }
  return found;
}

TEST(ChoiceBursts, EachBurstEndsOnItsLastChoiceWithThatChoiceInstalled) {
  SyncWorld world;
  world.publish(small_game());
  const SourceFiles source = small_game();
  const fs::path other = world.game().parent_path() / "Other Game";
  auto session = world.start();
  ASSERT_TRUE(wait_until_settled(*session)) << session->error_output();

  struct Burst {
    std::string name;
    std::vector<Sent> sent;
    std::optional<fs::path> dialog_answer;
    std::string realm;
    fs::path folder;
    std::string effects;
  };
  const std::vector<Burst> bursts = {
      {"three realms",
       {realm("longterm"), realm("seasonal"), realm("longterm")},
       {},
       "longterm",
       world.game(),
       "high"},
      {"three realms back",
       {realm("seasonal"), realm("longterm"), realm("seasonal")},
       {},
       "seasonal",
       world.game(),
       "high"},
      {"customisation then realm",
       {{"launcher_apply_modifications", {{"selections", {{"effects", "low"}}}}},
        realm("longterm")},
       {},
       "longterm",
       world.game(),
       "low"},
      {"full check then realm",
       {{"launcher_full_check"}, realm("seasonal")},
       {},
       "seasonal",
       world.game(),
       "low"},
      // A folder never used before starts from the base files, and the job
      // makes "high" its choice.
      {"folder then realm",
       {{"launcher_choose_install_dir"}, realm("longterm")},
       other,
       "longterm",
       other,
       "high"},
  };
  for (const Burst& burst : bursts) {
    SCOPED_TRACE(burst.name);
    if (burst.dialog_answer) session->answer_dialog(burst.dialog_answer->string());
    const auto from = session->line_count();
    for (const Sent& sent : burst.sent) session->send(sent.command, sent.args);
    const auto answered = replies(*session, from, burst.sent.size());
    ASSERT_EQ(answered.size(), burst.sent.size()) << session->error_output();
    for (const json& reply : answered) EXPECT_TRUE(reply.value("ok", false)) << reply.dump();

    // Every job has ended once every command has replied, and the last
    // choice's job broadcast its end before its command replied: broadcasts
    // leave in the order their snapshots were taken, so the page was last
    // shown the state it ended in.
    const auto settled = testing::current_state(*session);
    ASSERT_TRUE(settled);
    const json& last = *settled;
    EXPECT_EQ(testing::without_the_version_check(session->snapshots().back()),
              testing::without_the_version_check(last));
    EXPECT_EQ(last.value("status", ""), "Files are up to date.");
    EXPECT_TRUE(last.value("ready", false));
    EXPECT_EQ(last.value("selectedRealm", ""), burst.realm);
    EXPECT_EQ(last.value("installDir", ""), burst.folder.string());
    EXPECT_EQ(last["modifications"], json({{"effects", burst.effects}}));
    EXPECT_EQ(read_file(burst.folder / "system/realm.ini"),
              source.at("common-client/system/" + burst.realm + "/realm.ini"));
    EXPECT_EQ(read_file(burst.folder / "system/effects.dat"),
              source.at("common-client/system/mods/effects/" + burst.effects + "/effects.dat"));
    const json stored = json::parse(read_file(world.app_data() / "launcher-state.json"));
    EXPECT_EQ(stored.value("selectedRealm", ""), burst.realm);
    EXPECT_EQ(stored.value("installDir", ""), burst.folder.string());
  }
  EXPECT_EQ(session->finish(), 0);
}

}  // namespace
}  // namespace launcher
