// More than one launcher at a time, and what a killed one leaves behind: two
// drivers on one game folder take turns, two on different folders do not,
// and the next start's check removes the temporaries of a launcher that is
// gone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "fakes/driver_session.hpp"
#include "fakes/eventually.hpp"
#include "fakes/https_test_server.hpp"
#include "fakes/temp_folder.hpp"
#include "sync_world.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DriverSession;
using testing::Fault;
using testing::installed_small_game;
using testing::kJobTime;
using testing::small_game;
using testing::statuses;
using testing::SyncWorld;
using testing::wait_until_settled;
using testing::write_file;

constexpr std::string_view kWaiting =
    "Waiting for another launcher to finish with this game folder...";

// A response that never comes while the test runs (the server cuts it when it
// goes away): the launcher that asked keeps its job, and its folder, busy.
Fault held_response() {
  return Fault{.kind = Fault::Kind::stall, .bytes = 0, .stall_for = kJobTime};
}

bool requested(SyncWorld& world, const std::string& path) {
  return world.server().wait_for(
      [&](const std::vector<testing::RequestRecord>& requests) {
        for (const auto& request : requests) {
          if (request.path == path) return true;
        }
        return false;
      },
      kJobTime);
}

// The line of the next job's start from line `from` on. A command's own
// snapshot carries the status it found, so a job's statuses begin there.
// Broadcasts leave in the order their snapshots were taken: every one after
// that line shows this job, or what came after it.
std::size_t job_start(const DriverSession& session, std::size_t from) {
  const auto index = session.wait_for_line(
      [](const json& line) {
        return line.value("event", "") == "launcher:update" &&
               line["payload"].value("status", "") == "Fetching files.xml...";
      },
      kJobTime, from);
  return index.value_or(session.line_count());
}

// The first status of the next job from line `from` on that ends it or says
// it waits.
std::string waits_or_settles(const DriverSession& session, std::size_t from) {
  const auto index = session.wait_for_line(
      [](const json& line) {
        if (line.value("event", "") != "launcher:update") return false;
        const std::string status = line["payload"].value("status", "");
        return status == kWaiting || testing::shows_an_end(line["payload"]);
      },
      kJobTime, job_start(session, from));
  return index ? session.line(*index)["payload"].value("status", "") : "(nothing)";
}

std::map<std::string, std::string> installed_longterm() {
  auto files = installed_small_game();
  files["system/realm.ini"] = small_game().at("common-client/system/longterm/realm.ini");
  return files;
}

bool said_up_to_date(const DriverSession& session) {
  for (const auto& status : statuses(session)) {
    if (status.starts_with("Files are up to date")) return true;
  }
  return false;
}

TEST(TwoLaunchers, OnOneFolderTheSecondWaitsAndTheFolderHoldsTheRealmOfTheLastJob) {
  SyncWorld world;
  world.publish(small_game());
  world.server().set_fault("/v2/files.xml", held_response());
  auto first = world.start();
  ASSERT_TRUE(requested(world, "/v2/files.xml"));

  auto second = world.start();
  EXPECT_EQ(waits_or_settles(*second, 0), kWaiting) << second->error_output();
  // A choice made while waiting replaces the waiting job with one that waits.
  const auto chosen = second->line_count();
  second->send("launcher_select_realm", {{"realmId", "longterm"}});
  EXPECT_EQ(waits_or_settles(*second, chosen), kWaiting);
  EXPECT_TRUE(world.game_files().empty());

  world.server().clear_faults();
  const auto first_end = testing::stop_until_settled(*first);
  ASSERT_TRUE(first_end);
  EXPECT_EQ(first_end->value("status", ""), "Update cancelled.");

  // The second runs once the first let go; nothing else touches the folder.
  const auto second_end = testing::settled_after_reply(*second, "launcher_select_realm", chosen);
  ASSERT_TRUE(second_end) << second->error_output();
  EXPECT_EQ(second_end->value("status", ""), "Files are up to date.");
  EXPECT_EQ(world.game_files(), installed_longterm());
  EXPECT_FALSE(said_up_to_date(*first));

  // The first launcher's next job runs last, and its realm is what stays.
  const auto last = testing::run_command_until_settled(*first, "launcher_full_check");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->value("status", ""), "Files are up to date.");
  EXPECT_EQ(world.game_files(), installed_small_game());
  EXPECT_EQ(first->finish(), 0);
  EXPECT_EQ(second->finish(), 0);
}

TEST(TwoLaunchers, OnDifferentFoldersNeitherWaitsForTheOther) {
  SyncWorld world;
  world.publish(small_game());
  world.server().set_fault("/v2/common-client/system/seasonal/realm.ini.zst", held_response());
  auto first = world.start();
  ASSERT_TRUE(requested(world, "/v2/common-client/system/seasonal/realm.ini.zst"));

  // The second starts on the same folder, then moves to another one with a
  // realm whose files the server does not hold back.
  auto second = world.start();
  EXPECT_EQ(waits_or_settles(*second, 0), kWaiting);
  const auto chosen = second->line_count();
  second->send("launcher_select_realm", {{"realmId", "longterm"}});
  EXPECT_EQ(waits_or_settles(*second, chosen), kWaiting);
  const fs::path other = world.game().parent_path() / "Other Game";
  second->answer_dialog(other.string());
  const auto moved = second->line_count();
  second->send("launcher_choose_install_dir");
  const auto reply = second->wait_for_reply("launcher_choose_install_dir", kJobTime, moved);
  ASSERT_TRUE(reply);
  ASSERT_TRUE((*reply)["ok"]) << reply->dump();
  EXPECT_EQ((*reply)["value"].value("status", ""), "Files are up to date.");
  const auto seen = statuses(*second, job_start(*second, moved));
  EXPECT_EQ(std::find(seen.begin(), seen.end(), kWaiting), seen.end()) << json(seen).dump();
  EXPECT_EQ(testing::read_file(other / "system/realm.ini"), "realm=longterm\n");

  // The first still holds its own folder all the while.
  EXPECT_FALSE(said_up_to_date(*first));
  world.server().clear_faults();
  first->send("launcher_stop_sync");
  EXPECT_EQ(first->finish(), 0);
  EXPECT_EQ(second->finish(), 0);
}

TEST(LeftOverTemporaries, AKilledLaunchersFilesAreGoneAfterTheNextStartsCheck) {
  SyncWorld world;
  world.publish(small_game());
  world.server().set_fault(
      "/v2/common-client/system/data.bin.zst",
      Fault{.kind = Fault::Kind::stall, .bytes = 64 * 1024, .stall_for = kJobTime});
  auto session = world.start();
  std::string leftover;
  ASSERT_TRUE(testing::eventually(
      [&] {
        std::error_code missing;  // until the download makes the folder
        for (const auto& entry : fs::directory_iterator(world.game() / "system", missing)) {
          const std::string name = entry.path().filename().string();
          if (name.starts_with(".morrowgate-") && name.ends_with(".zst")) leftover = name;
        }
        return !leftover.empty();
      },
      kJobTime));
  session.reset();  // killed in the middle of the download
  ASSERT_TRUE(fs::exists(world.game() / "system" / leftover));

  // What a kill between the write and the rename of its inventory and of
  // launcher-state.json leaves, and a temporary of a launcher that still runs.
  const std::string dead = leftover.substr(12, leftover.find('-', 12) - 12);
  fs::path inventory;
  for (const auto& entry : fs::directory_iterator(world.app_data() / "named-updater")) {
    if (entry.path().extension() == ".json") inventory = entry.path();
  }
  ASSERT_FALSE(inventory.empty());
  const fs::path inventory_leftover = inventory.string() + "." + dead + ".tmp";
  const fs::path state_leftover = world.app_data() / ("launcher-state.json." + dead + ".tmp");
  write_file(inventory_leftover, "{\"files\":");
  write_file(state_leftover, "{");
  const std::string alive = ".morrowgate-" + std::to_string(::getpid()) + "-1-0.zst";
  write_file(world.game() / alive, "in use");

  world.server().clear_faults();
  session = world.start();
  const auto settled = wait_until_settled(*session);
  ASSERT_TRUE(settled) << session->error_output();
  EXPECT_EQ(settled->value("status", ""), "Files are up to date.");
  std::set<std::string> expected = {alive};
  for (const auto& [path, content] : installed_small_game()) expected.insert(path);
  std::set<std::string> present;
  for (const auto& [path, content] : world.game_files()) present.insert(path);
  EXPECT_EQ(present, expected);
  EXPECT_FALSE(fs::exists(inventory_leftover));
  EXPECT_FALSE(fs::exists(state_leftover));
  EXPECT_EQ(session->finish(), 0);
}

}  // namespace
}  // namespace launcher
