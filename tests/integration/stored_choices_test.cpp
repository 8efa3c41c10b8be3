// The player's stored choices as a whole: what a later launcher version may
// have written into launcher-state.json and launcher.config.json, a choice
// whose save fails, and game folders whose names are bytes that no text
// holds, with the headless driver as a child process against a real HTTPS
// server on loopback.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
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
using testing::names_in;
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
    // The state as the choice finds it, which a failed save must give back.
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

// Folder names as Linux keeps them, as bytes. launcher-state.json holds the
// game folder as UTF-8 text, so a name that is no such text would come back
// as another folder at the next start; the launcher refuses it instead.
struct FolderNameCase {
  const char* name;
  std::string relative;  // below the scenario's own folder
  bool refused;
};

const std::vector<FolderNameCase> kFolderNames = {
    {"a Latin-1 name", "Spiel-\xff", true},
    {"a character cut short", "Spiel-\xc3", true},
    {"inside a folder whose name is no text", "Spiel-\xff/Brackwater", true},
    {"a name beyond ASCII in UTF-8", "Spiel-\xc3\xbf", false},
};

const std::string kNotText =
    "The game folder's name, or the name of a folder it is in, is not valid UTF-8 text; "
    "rename it or choose another folder.";

// A path as the driver takes a dialog's answer that is no text.
json path_bytes(const fs::path& path) {
  const std::string& native = path.native();
  return {{"folderBytes", std::vector<std::uint8_t>(native.begin(), native.end())}};
}

// A published game, the case's folder beside the game folder, and the names
// beside them as they were before the launcher ran.
class FolderNameWorld {
 public:
  // `own_folder`: the launcher starts as if its executable stood in it.
  FolderNameWorld(const FolderNameCase& c, const bool own_folder)
      : folder(world.game().parent_path() / c.relative), own_folder_(own_folder) {
    world.publish(small_game());
    fs::create_directories(folder);
    fs::create_directories(world.app_data());
    beside_ = names_in(root());
  }

  fs::path root() const { return world.game().parent_path(); }
  fs::path state_file() const { return world.app_data() / "launcher-state.json"; }

  std::unique_ptr<DriverSession> start() {
    if (!own_folder_) return world.start();
    return world.start({"--exe-dir", folder.native()});
  }

  // Ends the run: no file was asked for since the server's log was last
  // cleared, the folder is empty and nothing was made beside it.
  void expect_nothing_installed(DriverSession& session) {
    EXPECT_EQ(session.finish(), 0);
    EXPECT_TRUE(world.server().requests().empty());
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(names_in(root()), beside_);
  }

  // Ends the run and starts again: the launcher takes up the same folder,
  // finds its files in place and makes nothing beside it.
  void expect_the_same_folder_at_the_next_start(std::unique_ptr<DriverSession>& session) {
    EXPECT_EQ(session->finish(), 0);
    world.server().reset_log();
    session = start();
    const auto settled = wait_until_settled(*session);
    ASSERT_TRUE(settled) << session->error_output();
    EXPECT_EQ((*settled)["installDir"], folder.string());
    EXPECT_EQ((*settled)["status"], "Files are up to date.");
    EXPECT_EQ(json::parse(read_file(state_file()))["installDir"], folder.string());
    EXPECT_EQ(world.packed_requests(), 0);
    EXPECT_EQ(session->finish(), 0);
    EXPECT_EQ(names_in(root()), beside_);
  }

  SyncWorld world;
  const fs::path folder;

 private:
  bool own_folder_;
  std::vector<std::string> beside_;
};

TEST(FolderNames, AChosenFolderIsTheSameFolderAtTheNextStartOrIsRefused) {
  for (const FolderNameCase& c : kFolderNames) {
    SCOPED_TRACE(c.name);
    FolderNameWorld names(c, false);
    auto session = names.start();
    ASSERT_TRUE(wait_until_settled(*session)) << session->error_output();
    const std::string stored = read_file(names.state_file());
    names.world.server().reset_log();

    session->send("dialog", path_bytes(names.folder));
    const auto from = session->line_count();
    session->send("launcher_choose_install_dir");
    const auto reply = session->wait_for_reply("launcher_choose_install_dir", kJobTime, from);
    ASSERT_TRUE(reply);
    if (c.refused) {
      ASSERT_FALSE((*reply)["ok"]) << reply->dump();
      EXPECT_EQ((*reply)["error"], kNotText);
      EXPECT_EQ(read_file(names.state_file()), stored);
      // Not even for a moment another folder.
      for (const json& snapshot : session->snapshots()) {
        EXPECT_EQ(snapshot["installDir"], names.world.game().string());
      }
      names.expect_nothing_installed(*session);
      continue;
    }
    ASSERT_TRUE((*reply)["ok"]) << reply->dump();
    EXPECT_EQ((*reply)["value"]["installDir"], names.folder.string());
    EXPECT_EQ((*reply)["value"]["status"], "Files are up to date.");
    names.expect_the_same_folder_at_the_next_start(session);
  }
}

TEST(FolderNames, TheLaunchersOwnFolderIsTheGameFolderOnlyWhenItsNameIsText) {
  for (const FolderNameCase& c : kFolderNames) {
    SCOPED_TRACE(c.name);
    FolderNameWorld names(c, true);
    if (!c.refused) {
      auto session = names.start();
      const auto settled = wait_until_settled(*session);
      ASSERT_TRUE(settled) << session->error_output();
      EXPECT_EQ((*settled)["installDir"], names.folder.string());
      EXPECT_EQ((*settled)["status"], "Files are up to date.");
      names.expect_the_same_folder_at_the_next_start(session);
      continue;
    }
    // The first start and every one after it: no folder, nothing installed
    // anywhere, and the player told why.
    for (const char* run : {"first start", "next start"}) {
      SCOPED_TRACE(run);
      auto session = names.start();
      session->send("launcher_get_state");
      const auto reply = session->wait_for_reply("launcher_get_state", kJobTime);
      ASSERT_TRUE(reply && (*reply)["ok"]) << session->error_output();
      const json& state = (*reply)["value"];
      EXPECT_EQ(state["status"], kNotText);
      EXPECT_EQ(state["installDir"], nullptr);
      EXPECT_EQ(state["syncing"], false);
      names.expect_nothing_installed(*session);
      EXPECT_EQ(json::parse(read_file(names.state_file()))["installDir"], nullptr);
    }
    // The player can still choose a game folder.
    auto session = names.start();
    session->answer_dialog(names.world.game().string());
    session->send("launcher_choose_install_dir");
    const auto chosen = session->wait_for_reply("launcher_choose_install_dir", kJobTime);
    ASSERT_TRUE(chosen && (*chosen)["ok"]) << session->error_output();
    EXPECT_EQ((*chosen)["value"]["status"], "Files are up to date.");
    EXPECT_EQ(names.world.game_files(), testing::installed_small_game());
    EXPECT_EQ(session->finish(), 0);
  }
}

}  // namespace
}  // namespace launcher
