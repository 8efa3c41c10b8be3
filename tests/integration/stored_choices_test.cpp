// The player's stored choices as a whole: what a later launcher version may
// have written into launcher-state.json and launcher.config.json, and a
// choice whose save fails, with the headless driver as a child process
// against a real HTTPS server on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fakes/driver_session.hpp"
#include "fakes/https_test_server.hpp"
#include "fakes/temp_folder.hpp"
#include "sync_world.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::DriverSession;
using testing::Fault;
using testing::kJobTime;
using testing::read_file;
using testing::small_game;
using testing::SyncWorld;
using testing::wait_until_settled;
using testing::write_file;

// Members that no version of the reader knows, holding what the reader
// itself could not keep: a number beyond a double, a deep nest, and escapes
// of surrogates without their pair (in a key too).
std::string unknown_members() {
  const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
  std::string nested_objects;
  for (int i = 0; i < 10'000; ++i) nested_objects += "{\"n\":";
  nested_objects += "1e400" + std::string(10'000, '}');
  return "\"laterLimit\": 1e400, \"laterTree\": " + deep + ", \"laterMap\": " + nested_objects +
         R"(, "laterText\ud800": ["\udc00", "\ud800\u0041"], )";
}

TEST(LaterVersionFiles, UnknownMembersLeaveTheStoredChoicesAndTheConfigurationInUse) {
  SyncWorld world;
  world.publish(small_game());
  // The configuration carries them at the top and inside a realm.
  std::string config = read_file(world.data_home().parent_path() / "launcher.config.json");
  config.insert(config.find('{') + 1, unknown_members());
  const auto realm = config.find("\"id\": \"longterm\"");
  ASSERT_NE(realm, std::string::npos) << config;
  config.insert(realm, unknown_members());
  write_file(world.data_home().parent_path() / "launcher.config.json", config);

  const fs::path stored_folder = world.game().parent_path() / "Stored Game";
  const json record = {
      {"selectedRealm", "longterm"},
      {"installDir", stored_folder.string()},
      {"modificationSelections", {{stored_folder.string(), {{"effects", "low"}}}}}};
  std::string stored = record.dump();
  stored.insert(1, unknown_members());
  write_file(world.app_data() / "launcher-state.json", stored);

  auto session = world.start();
  const auto settled = wait_until_settled(*session);
  ASSERT_TRUE(settled) << session->error_output();
  EXPECT_EQ(settled->value("status", ""), "Files are up to date.");
  EXPECT_EQ(settled->value("selectedRealm", ""), "longterm");
  EXPECT_EQ(settled->value("installDir", ""), stored_folder.string());
  EXPECT_EQ((*settled)["modifications"], json({{"effects", "low"}}));
  std::vector<std::string> realms;
  for (const json& entry : (*settled)["realms"]) realms.push_back(entry.value("id", ""));
  EXPECT_EQ(realms, (std::vector<std::string>{"seasonal", "longterm", "test"}));
  EXPECT_EQ(read_file(stored_folder / "system/realm.ini"), "realm=longterm\n");
  EXPECT_EQ(read_file(stored_folder / "system/effects.dat"), "low");
  EXPECT_FALSE(fs::exists(world.app_data() / "launcher-state.unreadable.json"));
  EXPECT_EQ(session->finish(), 0);
}

// launcher-state.json as a folder that holds a file: no save can replace it.
void block_saves(const SyncWorld& world) {
  const fs::path file = world.app_data() / "launcher-state.json";
  fs::remove(file);
  write_file(file / "keep", "");
}

struct FailedSaveCase {
  const char* name;
  bool during_a_job;
  std::string command;
  json args;
  std::optional<std::string> dialog_folder;  // relative to the game folder's parent
};

TEST(FailedSave, LeavesTheStateAsItWasBeforeTheChoiceAndARunningJobRunsOn) {
  const std::vector<FailedSaveCase> cases = {
      {"realm during a job", true, "launcher_select_realm", {{"realmId", "longterm"}}, {}},
      {"folder during a job", true, "launcher_choose_install_dir", json::object(), "Other"},
      {"folder when ready", false, "launcher_choose_install_dir", json::object(), "Other"},
      {"customization when ready",
       false,
       "launcher_apply_modifications",
       {{"selections", {{"effects", "low"}}}},
       {}},
  };
  for (const FailedSaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    SyncWorld world;
    world.publish(small_game());
    if (c.during_a_job) {
      // The job stays in its download until it is stopped.
      world.server().set_fault(
          "/v2/common-client/system/data.bin.zst",
          Fault{.kind = Fault::Kind::stall, .bytes = 1000, .stall_for = kJobTime});
    }
    auto session = world.start();
    if (c.during_a_job) {
      ASSERT_TRUE(world.server().wait_for(
          [](const auto& requests) {
            for (const auto& request : requests) {
              if (request.path == "/v2/common-client/system/data.bin.zst") return true;
            }
            return false;
          },
          kJobTime));
      // Every other file is in place too, so that the job writes no status of
      // its own until it is stopped.
      ASSERT_TRUE(session->wait_for_line(
          [](const json& line) {
            if (!line.is_object() || line.value("event", "") != "launcher:update") return false;
            const json& progress = line["payload"]["progress"];
            return progress.is_object() &&
                   progress["total"] == testing::installed_small_game().size() &&
                   progress["completed"] == testing::installed_small_game().size() - 1;
          },
          kJobTime));
    } else {
      ASSERT_TRUE(wait_until_settled(*session));
    }
    const json stored = json::parse(read_file(world.app_data() / "launcher-state.json"));
    block_saves(world);
    if (c.dialog_folder) {
      session->answer_dialog((world.game().parent_path() / *c.dialog_folder).string());
    }
    // Asked for: the last broadcast may be an older snapshot.
    const auto state = testing::current_state(*session);
    ASSERT_TRUE(state);
    const json& before = *state;
    ASSERT_EQ(before.value("syncing", false), c.during_a_job);
    const auto from = session->line_count();

    session->send(c.command, c.args);
    const auto reply = session->wait_for_reply(c.command, kJobTime, from);
    ASSERT_TRUE(reply);
    ASSERT_FALSE((*reply)["ok"]) << reply->dump();
    const auto failed = session->wait_for_status(
        "Update failed: " + (*reply)["error"].get<std::string>(), kJobTime, from);
    ASSERT_TRUE(failed);
    for (const char* field : {"selectedRealm", "installDir", "modifications", "ready", "syncing"}) {
      EXPECT_EQ((*failed)[field], before[field]) << field;
    }
    // The state is the one the file on disk holds.
    EXPECT_EQ((*failed)["selectedRealm"], stored["selectedRealm"]);
    EXPECT_EQ((*failed)["installDir"], stored["installDir"]);
    EXPECT_EQ((*failed)["modifications"],
              stored["modificationSelections"][stored["installDir"].get<std::string>()]);

    if (c.during_a_job) {
      const auto stopping = session->line_count();
      session->send("launcher_stop_sync");
      // Until then the job's own snapshots carry the failed save's status.
      const auto ended = session->wait_for_status("Update cancelled.", kJobTime, stopping);
      ASSERT_TRUE(ended);
      EXPECT_FALSE(ended->value("syncing", true));
      EXPECT_EQ((*ended)["selectedRealm"], before["selectedRealm"]);
      EXPECT_EQ((*ended)["installDir"], before["installDir"]);
    }
    EXPECT_EQ(session->finish(), 0);
  }
}

}  // namespace
}  // namespace launcher
