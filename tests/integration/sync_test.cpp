// The synchronisation of a game folder as a whole: the headless driver as a
// child process against a real HTTPS server on loopback, serving what the
// publishing tool made of a small game.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fakes/child_process.hpp"
#include "fakes/connect_proxy.hpp"
#include "fakes/driver_session.hpp"
#include "fakes/https_test_server.hpp"
#include "fakes/publish_game.hpp"
#include "fakes/temp_folder.hpp"
#include "sync_world.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::certificates;
using testing::DriverSession;
using testing::Fault;
using testing::has_temporary_files;
using testing::HttpsTestServer;
using testing::installed_small_game;
using testing::kDriver;
using testing::kJobTime;
using testing::read_file;
using testing::restart;
using testing::run_command_until_settled;
using testing::shows_an_end;
using testing::small_game;
using testing::SourceFiles;
using testing::statuses;
using testing::stop_until_settled;
using testing::SyncWorld;
using testing::TempFolder;
using testing::wait_until_settled;
using testing::without_the_version_check;
using testing::write_file;

// Bytes that do not compress, so that transfers take more than one chunk.
std::string noise(std::size_t length, std::uint32_t seed) {
  // The tests below give each file its own seed, so that no two numbered files are built from the
  // same call.
  return testing::incompressible_bytes(length, seed);
}

// For i = 2 this gives "common-client/data/file2.bin". The server serves its packed form at "/v2/"
// + this + ".zst", and it is installed as "data/file2.bin" in the game folder, without the
// "common-client/" prefix.
std::string numbered_file(int i) {
  return "common-client/data/file" + std::to_string(i) + ".bin";
}

TEST(SyncInstall, FirstInstallThenANormalCheckHashesNothingAndAFullCheckHashesEverything) {
  SyncWorld world;
  // Marking l2.exe critical splits the small game's six files into one critical and five normal
  // ones, which is why the full check below reports 1 and 5.
  const auto published = world.publish(small_game(), {.critical = {"common-client/system/l2.exe"}});

  auto session = world.start();
  const auto first = wait_until_settled(*session);
  ASSERT_TRUE(first) << session->error_output();
  EXPECT_EQ(first->value("status", ""), "Files are up to date.");
  EXPECT_TRUE(first->value("ready", false));
  // The small game installs six files; the first start fetches each one once, so progress and the
  // packed request count both reach 6.
  EXPECT_EQ((*first)["progress"], json({{"completed", 6}, {"total", 6}}));
  // On the first install both check counts stay at zero; only the full check further down raises
  // them.
  EXPECT_EQ((*first)["lastSync"]["criticalChecked"], 0);
  EXPECT_EQ((*first)["lastSync"]["normalChecked"], 0);
  // With no stored choice, the only customization group, effects, offers "high" and "low" and
  // starts on "high".
  EXPECT_EQ((*first)["availableModifications"], json({{"effects", {"high", "low"}}}));
  EXPECT_EQ((*first)["modifications"], json({{"effects", "high"}}));
  EXPECT_EQ(world.game_files(), installed_small_game());
  EXPECT_FALSE(has_temporary_files(world.game()));
  EXPECT_EQ(world.packed_requests(), 6);
  // Every request, files.xml included, must carry "cache-control: no-cache" and must not ask for
  // an accept-encoding; the packed ".zst" files are fetched as they are stored.
  for (const auto& request : world.server().requests()) {
    const auto header = request.headers.find("cache-control");
    ASSERT_NE(header, request.headers.end()) << request.path;
    EXPECT_EQ(header->second, "no-cache");
    EXPECT_FALSE(request.headers.contains("accept-encoding"));
  }
  // The awkward name travels percent-encoded.
  EXPECT_EQ(world.server().requests_for("/v2/common-client/maps/a b#1.map.zst"), 1);

  // Only the presence of each step's status is checked, not the order: the statuses come from
  // every line the session has written so far.
  const std::vector<std::string> seen = statuses(*session);
  for (const std::string expected :
       {"Fetching files.xml...", "Preparing selected realm and mod files...",
        "Checking for missing or changed files...", "Downloading 6 missing or changed files..."}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), expected), seen.end()) << expected;
  }

  // A normal check trusts the inventory: no file is hashed or fetched.
  const auto second = restart(world, session);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value("status", ""), "Files are up to date.");
  EXPECT_EQ((*second)["lastSync"]["criticalChecked"], 0);
  EXPECT_EQ((*second)["lastSync"]["normalChecked"], 0);
  EXPECT_EQ((*second)["progress"], json({{"completed", 0}, {"total", 0}}));
  EXPECT_EQ(world.packed_requests(), 0);
  // Line counts taken before a command limit later waits and status lists to what the command
  // caused, not to the earlier start-up lines.
  const auto before_full = session->line_count();

  session->send("launcher_full_check");
  const auto reply = session->wait_for_reply("launcher_full_check", kJobTime, before_full);
  ASSERT_TRUE(reply);
  // The full check replies with a null value, not with a state as launcher_apply_modifications
  // does, so the state is read separately.
  EXPECT_EQ((*reply)["value"], json());
  // It replies once its job has ended.
  const auto full = testing::current_state(*session);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->value("status", ""), "Files are up to date.");
  // 1 critical + 5 normal = 6, every installed file hashed; packed requests stay at 0 because
  // every hash matched.
  EXPECT_EQ((*full)["lastSync"]["criticalChecked"], 1);
  EXPECT_EQ((*full)["lastSync"]["normalChecked"], 5);
  EXPECT_EQ(world.packed_requests(), 0);
  const auto seen_full = statuses(*session, before_full);
  // The status names the critical file by its path in the game folder, "system/l2.exe", not by its
  // published path under "common-client/".
  EXPECT_NE(std::find(seen_full.begin(), seen_full.end(), "Verifying system/l2.exe..."),
            seen_full.end());
  EXPECT_EQ(session->finish(), 0);
}

// The demo's sample game: a few hundred files in every layout.
TEST(SyncInstall, TheSampleGameInstallsAndThenChecksWithoutFetchingAnything) {
  SyncWorld world;
  const TempFolder sample;
  // The sample is made by the project's own tool within a 60 s limit, then published in place of
  // everything SyncWorld had served under v2.
  const auto made = testing::run_child(
      {.arguments = {LAUNCHER_SOURCE_DIR "/tools/make-sample-game", (sample / "game").string()},
       .input = {},
       .environment = {},
       .time_limit = 60s});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  fs::remove_all(world.served() / "v2");
  const auto published = testing::publish_folder(sample / "game", world.served() / "v2", {});
  ASSERT_TRUE(published) << published.error();

  auto session = world.start();
  const auto first = wait_until_settled(*session);
  ASSERT_TRUE(first) << session->error_output();
  EXPECT_EQ(first->value("status", ""), "Files are up to date.");
  EXPECT_TRUE(first->value("ready", false));
  // The first job's total is the count of installed files; the checks below compare fetches and
  // files on disk against it.
  const int installed = (*first)["progress"].value("total", 0);
  EXPECT_GT(installed, 200);
  EXPECT_EQ(world.packed_requests(), installed);
  EXPECT_EQ(static_cast<int>(world.game_files().size()), installed);
  EXPECT_FALSE(has_temporary_files(world.game()));

  const auto second = restart(world, session);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value("status", ""), "Files are up to date.");
  EXPECT_EQ((*second)["lastSync"]["normalChecked"], 0);
  EXPECT_EQ(world.packed_requests(), 0);
  // Nothing is hashed, so the check reports once every 32 files, in order.
  // The version check's one broadcast may show the latest of them again,
  // right after it.
  std::vector<int> reported;
  // Each check snapshot must carry the full file count as its total, and its completed count is
  // collected in order.
  for (const auto& snapshot : session->snapshots()) {
    if (snapshot.value("status", "") == "Checking for missing or changed files...") {
      EXPECT_EQ(snapshot["operation"].value("total", 0), installed);
      reported.push_back(snapshot["operation"].value("completed", -1));
    }
  }
  // Worked example: with 250 files, every_32 is 0, 32, …, 224, eight values. reported may hold
  // nine, the extra one being the version check's repeat of the last. std::unique removes only
  // adjacent duplicates, so that repeat is dropped only because it comes right after the value it
  // repeats.
  std::vector<int> every_32;
  for (int i = 0; i < installed; i += 32) every_32.push_back(i);
  EXPECT_LE(reported.size(), every_32.size() + 1);
  reported.erase(std::unique(reported.begin(), reported.end()), reported.end());
  EXPECT_EQ(reported, every_32);
  EXPECT_EQ(session->finish(), 0);
}

TEST(SyncInstall, RepairsChangedFilesAndRemovesOnlyUntouchedStaleOnes) {
  SyncWorld world;
  world.publish(small_game());
  auto session = world.start();
  ASSERT_TRUE(wait_until_settled(*session));

  // A file of another size is fetched again on a normal check; one of the
  // same size only on a full check.
  write_file(world.game() / "readme.txt", "shorter");
  const std::string data = read_file(world.game() / "system/data.bin");
  // Same size, other bytes: a normal check trusts the inventory and keeps this, and only the full
  // check below restores it.
  write_file(world.game() / "system/data.bin", std::string(data.size(), 'x'));
  // The new release drops two files: one nobody touched and one the player edited.
  SourceFiles next = small_game();
  next.erase("common-client/maps/a b#1.map");
  next.erase("common-client/system/l2.exe");
  next["common-client/system/l2.exe"] = "#!/bin/sh\necho game 2\n";
  next.erase("common-client/system/seasonal/realm.ini");
  world.publish(next);
  write_file(world.game() / "system/realm.ini", "realm=mine\n");

  const auto normal = restart(world, session);
  ASSERT_TRUE(normal);
  // The "1 modified file" is realm.ini: stale but edited, so it is kept and left out of the
  // inventory, while the untouched map is deleted.
  EXPECT_EQ(normal->value("status", ""),
            "Files are up to date; kept 1 modified files removed from the inventory.");
  auto files = world.game_files();
  EXPECT_EQ(files.at("readme.txt"), "Welcome to Brackwater.\n");
  EXPECT_EQ(files.at("system/l2.exe"), "#!/bin/sh\necho game 2\n");
  EXPECT_EQ(files.at("system/data.bin"), std::string(data.size(), 'x'));
  EXPECT_FALSE(files.contains("maps/a b#1.map"));
  EXPECT_EQ(files.at("system/realm.ini"), "realm=mine\n");
  // Two fetches: readme.txt, whose size changed, and l2.exe, whose new release differs. data.bin
  // is not fetched because its size still matches.
  EXPECT_EQ(world.packed_requests(), 2);

  // A full check hashes data.bin, finds the mismatch and downloads the published bytes again.
  const auto full = run_command_until_settled(*session, "launcher_full_check");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->value("status", ""), "Files are up to date.");
  EXPECT_EQ(world.game_files().at("system/data.bin"), data);
  EXPECT_FALSE(has_temporary_files(world.game()));
  EXPECT_EQ(session->finish(), 0);
}

TEST(SyncInstall, ModificationChoiceInstallsItsFilesAndRefusesUnknownOnes) {
  SyncWorld world;
  world.publish(small_game());
  auto session = world.start();
  ASSERT_TRUE(wait_until_settled(*session));

  auto from = session->line_count();
  // "ultra" is not among the offered values of effects, so the choice is refused before any job
  // starts.
  session->send("launcher_apply_modifications", {{"selections", {{"effects", "ultra"}}}});
  auto refused = session->wait_for_reply("launcher_apply_modifications", kJobTime, from);
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["error"], "Unknown customization effects/ultra.");

  from = session->line_count();
  session->send("launcher_apply_modifications", {{"selections", {{"effects", "low"}}}});
  auto reply = session->wait_for_reply("launcher_apply_modifications", kJobTime, from);
  ASSERT_TRUE(reply);
  ASSERT_TRUE((*reply)["ok"]) << reply->dump();
  EXPECT_EQ((*reply)["value"].value("status", ""), "Files are up to date.");
  EXPECT_EQ((*reply)["value"]["modifications"], json({{"effects", "low"}}));
  // The low variant installs effects.dat holding "low"; the high variant's holds "high effects",
  // as checked below.
  EXPECT_EQ(world.game_files().at("system/effects.dat"), "low");

  // Base files only: the next job finds no effects choice and makes the
  // offered "high" the choice again.
  from = session->line_count();
  session->send("launcher_apply_modifications", {{"selections", {{"effects", ""}}}});
  reply = session->wait_for_reply("launcher_apply_modifications", kJobTime, from);
  ASSERT_TRUE(reply);
  // The next job chooses "high" again for a folder with no effects choice.
  EXPECT_EQ((*reply)["value"]["modifications"], json({{"effects", "high"}}));
  EXPECT_EQ(world.game_files().at("system/effects.dat"), "high effects");
  EXPECT_EQ(session->finish(), 0);
}

TEST(SyncInstall, ChoosingAnotherFolderInstallsThereAndKeepsItsOwnInventory) {
  SyncWorld world;
  world.publish(small_game());
  auto session = world.start();
  ASSERT_TRUE(wait_until_settled(*session));
  // A cancelled dialog changes nothing and tells the page nothing new. The
  // version check's one broadcast may come meanwhile, and may change its own
  // fields: those are left out.
  const auto before = testing::current_state(*session);
  ASSERT_TRUE(before);
  // The next dialog is answered as cancelled: the choose command must return the unchanged state.
  session->answer_dialog(std::nullopt);
  const auto before_cancel = session->line_count();
  session->send("launcher_choose_install_dir");
  const auto cancelled =
      session->wait_for_reply("launcher_choose_install_dir", kJobTime, before_cancel);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["value"].value("installDir", ""), world.game().string());
  // The version check's own fields may change at any moment, so both sides drop them before
  // comparing.
  EXPECT_EQ(without_the_version_check((*cancelled)["value"]), without_the_version_check(*before));
  const auto lines = session->lines();
  // Every broadcast after the cancelled dialog must also show the earlier state, not just the
  // reply.
  for (std::size_t i = before_cancel; i < lines.size(); ++i) {
    if (lines[i].value("event", "") != "launcher:update") continue;
    EXPECT_EQ(without_the_version_check(lines[i]["payload"]), without_the_version_check(*before));
  }

  // Neither "Other Folder" nor "Game" exists yet: choosing the folder must create the whole path
  // and install there.
  const fs::path other = world.game().parent_path() / "Other Folder" / "Game";
  session->answer_dialog(other.string());
  const auto from = session->line_count();
  session->send("launcher_choose_install_dir");
  const auto reply = session->wait_for_reply("launcher_choose_install_dir", kJobTime, from);
  ASSERT_TRUE(reply);
  ASSERT_TRUE((*reply)["ok"]) << reply->dump();
  EXPECT_EQ((*reply)["value"].value("installDir", ""), other.string());
  EXPECT_EQ((*reply)["value"].value("status", ""), "Files are up to date.");
  EXPECT_TRUE(fs::exists(other / "system/l2.exe"));
  // named-updater holds one inventory file per game folder: the first folder's plus the new one's
  // make 2, so switching folders does not overwrite the first inventory.
  std::size_t inventories = 0;
  for (const auto& entry : fs::directory_iterator(world.app_data() / "named-updater")) {
    inventories += entry.is_regular_file();
  }
  EXPECT_EQ(inventories, 2u);
  EXPECT_EQ(session->finish(), 0);
}

TEST(SyncFailures, PublishedChangesAreRetriedTwiceThenReported) {
  struct Case {
    const char* name;
    // Each case breaks one thing after publishing, given the published file list so that it can
    // rewrite files.xml.
    std::function<void(SyncWorld&, const std::vector<testing::PublishedFile>&)> break_it;
    std::string reason;  // the last published change, as the final status quotes it (one period)
    std::string broken = "readme.txt";  // the file that is never installed
  };
  const std::vector<Case> cases = {
      {"a packed file not uploaded yet",
       [](SyncWorld& world, const auto&) {
         // A 404 for a listed packed file is taken as an upload still in progress.
         world.server().set_fault("/v2/common-client/readme.txt.zst",
                                  Fault{.kind = Fault::Kind::status, .status = 404});
       },
       "common-client/readme.txt is not available yet."},
      {"a corrupt packed file of the right size",
       [](SyncWorld& world, const auto&) {
         // Keeping the size exact means only the checksum reveals the damage.
         const fs::path packed = world.served() / "v2/common-client/readme.txt.zst";
         write_file(packed, std::string(fs::file_size(packed), 'x'));
       },
       "Packed checksum or size changed for readme.txt."},
      {"a corrupt packed file of the right size, too large to be held in memory",
       [](SyncWorld& world, const auto&) {
         // data.bin takes the path for packed files too large to hold in memory; broken is set to
         // system/data.bin for this case.
         const fs::path packed = world.served() / "v2/common-client/system/data.bin.zst";
         write_file(packed, std::string(fs::file_size(packed), 'x'));
       },
       "Packed checksum or size changed for system/data.bin.", "system/data.bin"},
      {"a packed file longer than files.xml says",
       [](SyncWorld& world, const auto&) {
         // The server sends 10 bytes more than files.xml declares for the packed file.
         world.server().set_fault("/v2/common-client/readme.txt.zst",
                                  Fault{.kind = Fault::Kind::longer_than_declared, .bytes = 10});
       },
       "Packed size changed for readme.txt."},
      {"an unpacked file that is not the one files.xml describes",
       [](SyncWorld& world, const auto& published) {
         // Only readme's listed hash is changed, to 64 'a' characters, so the file decodes cleanly
         // but its SHA-256 differs from files.xml.
         auto files = published;
         for (auto& file : files) {
           if (file.path == "common-client/readme.txt") file.hash = std::string(64, 'a');
         }
         write_file(world.served() / "v2/files.xml", testing::files_manifest_text("1", files));
       },
       "Decoded size or SHA-256 mismatch."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncWorld world;
    const auto published = world.publish(small_game());
    c.break_it(world, published);
    auto session = world.start();
    const auto settled = wait_until_settled(*session);
    ASSERT_TRUE(settled) << session->error_output();
    EXPECT_EQ(settled->value("status", ""),
              "Update failed: The hosted files do not match files.xml: " + c.reason +
                  " Try again after the upload finishes.");
    EXPECT_FALSE(settled->value("syncing", true));
    // Worked count: one first attempt plus two retries after "refreshing files.xml" gives three
    // fetches of files.xml, and then the job reports.
    EXPECT_EQ(world.server().requests_for("/v2/files.xml"), 3);
    const auto seen = statuses(*session);
    EXPECT_EQ(std::count(seen.begin(), seen.end(),
                         "Published files changed; refreshing files.xml and retrying..."),
              2);
    EXPECT_FALSE(has_temporary_files(world.game()));
    // Whichever stage fails, the broken file never reaches its place in the game folder.
    EXPECT_FALSE(fs::exists(world.game() / c.broken));
    EXPECT_EQ(session->finish(), 0);
  }
}

TEST(SyncFailures, AFileSwappedDuringTheUploadSucceedsOnTheRetry) {
  SyncWorld world;
  world.publish(small_game());
  // The first answer is the packed file of an older release; the retry gets
  // the one files.xml describes.
  const fs::path packed = world.served() / "v2/common-client/readme.txt.zst";
  const std::string uploaded = read_file(packed);
  // The served file is replaced by a packed older readme, and the fault swaps the real upload back
  // in after one request.
  write_file(packed, testing::pack_bytes("An older readme.\n", 3, 0));
  world.server().set_fault(
      "/v2/common-client/readme.txt.zst",
      Fault{.kind = Fault::Kind::swap_after, .after_requests = 1, .replacement = uploaded});
  auto session = world.start();
  const auto settled = wait_until_settled(*session);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->value("status", ""), "Files are up to date.");
  // Two fetches of files.xml mean exactly one retry: the second download of readme matches its
  // listing.
  EXPECT_EQ(world.server().requests_for("/v2/files.xml"), 2);
  EXPECT_EQ(world.game_files(), installed_small_game());
  EXPECT_EQ(session->finish(), 0);
}

TEST(SyncFailures, OtherFailuresEndTheJobAtOnce) {
  struct Case {
    const char* name;
    std::string path;
    Fault fault;
    std::string status_start;
  };
  const std::vector<Case> cases = {
      {"server error for a packed file", "/v2/common-client/readme.txt.zst",
       Fault{.kind = Fault::Kind::status, .status = 500},
       "Update failed: Server returned HTTP 500 Internal Server Error for "
       "common-client/readme.txt."},
      {"files.xml missing", "/v2/files.xml", Fault{.kind = Fault::Kind::status, .status = 404},
       "Update failed: Update server returned HTTP 404 Not Found for files.xml."},
      {"connection dropped mid-body", "/v2/common-client/system/data.bin.zst",
       Fault{.kind = Fault::Kind::drop_mid_body, .bytes = 50000},
       "Update failed: Could not download https://127.0.0.1:"},
      {"body cut short", "/v2/common-client/system/data.bin.zst",
       Fault{.kind = Fault::Kind::short_body, .bytes = 1000},
       "Update failed: Could not download https://127.0.0.1:"},
      {"a stall longer than the read limit", "/v2/common-client/system/data.bin.zst",
       Fault{.kind = Fault::Kind::stall, .bytes = 1000, .stall_for = 10s},
       "Update failed: Could not download https://127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncWorld world;
    world.publish(small_game());
    world.server().set_fault(c.path, c.fault);
    // A 1000 ms read limit makes the 10 s stall case fail quickly; the other faults end the
    // transfer by themselves.
    auto session = world.start({"--read-timeout-ms", "1000"});
    const auto settled = wait_until_settled(*session);
    ASSERT_TRUE(settled) << session->error_output();
    const std::string status = settled->value("status", "");
    EXPECT_TRUE(status.starts_with(c.status_start)) << status;
    EXPECT_FALSE(settled->value("syncing", true));
    EXPECT_FALSE(settled->value("ready", true));
    // A single files.xml fetch shows that these failures end the job without the refresh-and-retry
    // used for changed publications.
    EXPECT_EQ(world.server().requests_for("/v2/files.xml"), 1);
    EXPECT_FALSE(has_temporary_files(world.game()));
    EXPECT_EQ(session->finish(), 0);
  }
}

TEST(SyncInstall, GoesThroughAProxyFromTheEnvironment) {
  SyncWorld world;
  world.publish(small_game());
  const testing::ConnectProxy proxy;
  // no_proxy and NO_PROXY are emptied so that a value from the environment cannot exempt the
  // loopback server from the proxy.
  auto session =
      world.start({}, {{"https_proxy", proxy.url()}, {"no_proxy", ""}, {"NO_PROXY", ""}});
  const auto settled = wait_until_settled(*session);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->value("status", ""), "Files are up to date.");
  // At least one CONNECT tunnel through the proxy shows that the traffic really went through it.
  EXPECT_GE(proxy.tunnels(), 1);
  EXPECT_EQ(world.game_files(), installed_small_game());
  EXPECT_EQ(session->finish(), 0);
}

TEST(SyncFailures, ARedirectIsFollowedOnlyToHttps) {
  SyncWorld world;
  world.publish(small_game());
  // The copy lets the first redirect lead to a real files.xml under another name.
  fs::copy_file(world.served() / "v2/files.xml", world.served() / "v2/moved.xml");
  world.server().set_fault("/v2/files.xml",
                           Fault{.kind = Fault::Kind::redirect,
                                 .location = world.server().base_url() + "/v2/moved.xml"});
  auto session = world.start();
  const auto followed = wait_until_settled(*session);
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->value("status", ""), "Files are up to date.");
  EXPECT_EQ(session->finish(), 0);

  // Plain http must never decide what lands in the game folder.
  const auto installed = world.game_files();
  // The plain server serves the same root, so only the scheme could cause a refusal; it must not
  // get a single request.
  HttpsTestServer plain(certificates(), {.root = world.served(), .plain_http = true});
  world.server().set_fault("/v2/files.xml", Fault{.kind = Fault::Kind::redirect,
                                                  .location = plain.base_url() + "/v2/files.xml"});
  session = world.start();
  const auto settled = wait_until_settled(*session);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->value("status", ""),
            "Update failed: Could not download " + world.manifest_url() + ": Redirected to " +
                plain.base_url() + "/v2/files.xml, which is not https");
  EXPECT_TRUE(plain.requests().empty());
  // The refused redirect leaves the files installed by the first run as they were.
  EXPECT_EQ(world.game_files(), installed);
  EXPECT_EQ(session->finish(), 0);
}

TEST(SyncFailures, AnHttpManifestAddressIsRefusedBeforeAnythingIsTouched) {
  SyncWorld world;
  // With the game folder removed first, its absence afterwards shows that an http address makes
  // nothing on disk.
  fs::remove_all(world.game());
  world.write_config("http://127.0.0.1:1/v2/files.xml");
  auto session = world.start();
  const auto settled = wait_until_settled(*session);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->value("status", ""), "Update failed: Configure an HTTPS files.xml URL first.");
  EXPECT_FALSE(fs::exists(world.game()));
  EXPECT_EQ(session->finish(), 0);
}

// Also a link whose name is the wanted folder's in another case: that is
// the same name to the game.
TEST(SyncFailures, ALinkOnAWantedPathEndsTheJobWithoutWritingThroughIt) {
  // "System" differs only in case from the wanted "system" folder, and the game takes both as one
  // name.
  for (const char* link : {"system", "System"}) {
    SCOPED_TRACE(link);
    SyncWorld world;
    world.publish(small_game());
    const fs::path elsewhere = world.game().parent_path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, world.game() / link);
    auto session = world.start();
    const auto settled = wait_until_settled(*session);
    ASSERT_TRUE(settled);
    EXPECT_TRUE(settled->value("status", "")
                    .starts_with("Update failed: Game path contains a symlink or junction: "))
        << settled->value("status", "");
    // An empty target shows that no file was written through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(session->finish(), 0);
  }
}

// A name that Windows takes (and exFAT and NTFS hold) may be too long for the
// file system here: the first start, which makes the file's folders, and
// every later one name the file alike.
TEST(SyncFailures, ANameTooLongForTheFileSystemIsNamedOnEveryStart) {
  SyncWorld world;
  std::string name;
  // 124 × 3 bytes = 372 bytes, plus ".unr" = 376 bytes for one name; the expected status reports
  // it as too long.
  for (int i = 0; i < 124; ++i) name += "\u754c";  // 372 bytes of UTF-8
  const std::string path = "maps/" + name + ".unr";
  // files.xml is written directly with one entry and no packed file is served; the job must fail
  // while inspecting the path, before any fetch.
  write_file(world.served() / "v2/files.xml",
             testing::files_manifest_text("1", {{.path = "common-client/" + path,
                                                 .hash = std::string(64, 'a'),
                                                 .packed_hash = std::string(64, 'b'),
                                                 .raw_size = 1,
                                                 .size = 1}}));
  // The second start finds the folders the first one made and must still give the same status.
  for (const char* start : {"first", "later"}) {
    SCOPED_TRACE(start);
    auto session = world.start();
    const auto settled = wait_until_settled(*session);
    ASSERT_TRUE(settled) << session->error_output();
    EXPECT_EQ(settled->value("status", ""),
              "Update failed: Cannot inspect " + path + ": File name too long (os error 36)");
    EXPECT_EQ(world.packed_requests(), 0);
    EXPECT_EQ(session->finish(), 0);
  }
}

// Four transfers held in flight by a slow server; one file is missing.
TEST(SyncDownloads, AMissingFileStopsTheOthersAndNoLaterFileIsRequested) {
  // 16 KiB chunks with 100 ms between them: a 128 KiB file of incompressible bytes takes about 8
  // chunks, near 800 ms, so transfers overlap.
  SyncWorld world({.chunk_size = 16 * 1024, .pause_per_chunk = 100ms});
  SourceFiles files;
  for (int i = 0; i < 10; ++i) {
    files[numbered_file(i)] = noise(128 * 1024, static_cast<std::uint32_t>(i + 10));
  }
  world.publish(files);
  world.server().set_fault("/v2/" + numbered_file(2) + ".zst",
                           Fault{.kind = Fault::Kind::status, .status = 404});
  auto session = world.start();
  const auto settled = wait_until_settled(*session);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->value("status", ""),
            "Update failed: The hosted files do not match files.xml: " + numbered_file(2) +
                " is not available yet. Try again after the upload finishes.");
  // No more than four packed transfers may run at once.
  EXPECT_LE(world.server().max_in_flight(), 4);
  // Files 0 to 3 fill the four slots; the missing file 2 ends the job before any slot frees, so
  // files 4 to 9 are never asked for.
  for (int i = 4; i < 10; ++i)
    EXPECT_EQ(world.server().requests_for("/v2/" + numbered_file(i) + ".zst"), 0) << i;
  // The files in flight with the missing one were stopped, in every attempt,
  // before they were complete (a slow server holds each for most of a second).
  for (int i : {0, 1, 3}) {
    // At most three requests per file: one in each of the three attempts.
    EXPECT_LE(world.server().requests_for("/v2/" + numbered_file(i) + ".zst"), 3) << i;
    EXPECT_FALSE(fs::exists(world.game() / ("data/file" + std::to_string(i) + ".bin"))) << i;
  }
  EXPECT_FALSE(has_temporary_files(world.game()));
  EXPECT_EQ(session->finish(), 0);
}

TEST(SyncDownloads, StopDuringATransferLeavesNoPartialFile) {
  // 50 ms per 16 KiB chunk keeps data.bin's transfer running long enough for the stop to arrive
  // during it.
  SyncWorld world({.chunk_size = 16 * 1024, .pause_per_chunk = 50ms});
  world.publish(small_game());
  auto session = world.start();
  ASSERT_TRUE(session->wait_for_status("Downloading system/data.bin...", kJobTime));
  const auto from = session->line_count();
  const auto settled = stop_until_settled(*session);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->value("status", ""), "Update cancelled.");
  EXPECT_FALSE(settled->value("syncing", true));
  EXPECT_FALSE(settled->value("ready", true));
  // After a stop, neither download nor operation progress is left in the state.
  EXPECT_TRUE((*settled)["download"].is_null());
  EXPECT_TRUE((*settled)["operation"].is_null());
  EXPECT_FALSE(fs::exists(world.game() / "system/data.bin"));
  EXPECT_FALSE(has_temporary_files(world.game()));
  const auto seen = statuses(*session, from);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "Stopping..."), seen.end());
  EXPECT_EQ(session->finish(), 0);
}

TEST(SyncDownloads, TheNewestRealmChangeWinsWithoutShowingACancellation) {
  SyncWorld world({.chunk_size = 16 * 1024, .pause_per_chunk = 50ms});
  SourceFiles files = small_game();
  // 400 KiB in the longterm realm is about 25 chunks at 50 ms, some 1.25 s, so the second choice
  // arrives while big.bin is still downloading.
  files["common-client/system/longterm/big.bin"] = noise(400 * 1024, 7);
  world.publish(files);
  auto session = world.start();
  ASSERT_TRUE(wait_until_settled(*session));
  const auto from = session->line_count();
  session->send("launcher_select_realm", {{"realmId", "longterm"}});
  ASSERT_TRUE(session->wait_for_status("Downloading system/big.bin...", kJobTime, from));
  session->send("launcher_select_realm", {{"realmId", "seasonal"}});
  const auto first = session->wait_for_reply("launcher_select_realm", kJobTime, from);
  ASSERT_TRUE(first);
  // Each choice gets its own reply; the second wait starts after the first reply's line so that
  // the same reply is not counted twice.
  const auto first_index = session->wait_for_line(
      [](const json& line) { return line.value("reply", "") == "launcher_select_realm"; }, kJobTime,
      from);
  ASSERT_TRUE(session->wait_for_reply("launcher_select_realm", kJobTime, *first_index + 1));
  const auto last = testing::current_state(*session);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->value("status", ""), "Files are up to date.");
  EXPECT_EQ(last->value("selectedRealm", ""), "seasonal");
  // The newest job broadcast its end before its command replied, and
  // broadcasts leave in the order their snapshots were taken: the page was
  // last shown that state too.
  EXPECT_EQ(without_the_version_check(session->snapshots().back()),
            without_the_version_check(*last));
  const auto seen = statuses(*session, from);
  // The replaced job ends silently: no "Update cancelled." may reach the page.
  EXPECT_EQ(std::find(seen.begin(), seen.end(), "Update cancelled."), seen.end());
  EXPECT_EQ(world.game_files(), installed_small_game());
  EXPECT_EQ(session->finish(), 0);
}

TEST(SyncCommands, AnUpdatePressedAsTheFolderShowsReadyIsNotHeldUpByTheEndedJob) {
  SyncWorld world;
  world.publish(small_game());
  auto session = world.start();
  // The first install, a full check and a realm change, each pressed as the
  // first broadcast of its end arrives. Each end shows what no state before
  // it showed, so that the version check's broadcast, which may show the
  // previous end again before the next job begins, is not taken for it.
  struct Job {
    std::string command;  // none: the start-up's own
    json args;
    std::function<bool(const json&)> ended;
  };
  // Neither shows_an_end nor a missing "syncing" alone is enough: the state must show an end and
  // say it is not syncing.
  const auto ended = [](const json& state) {
    return shows_an_end(state) && !state.value("syncing", true);
  };
  const std::vector<Job> jobs = {
      {"", json::object(), ended},
      {"launcher_full_check", json::object(),
       [&](const json& state) {
         // With no critical files listed for this world, a full check counts all six files as
         // normal.
         return ended(state) && state["lastSync"].is_object() &&
                state["lastSync"].value("normalChecked", 0) == 6;
       }},
      {"launcher_select_realm", {{"realmId", "longterm"}},
       [&](const json& state) {
         return ended(state) && state.value("selectedRealm", "") == "longterm";
       }},
  };
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.command);
    const auto from = session->line_count();
    // An empty command waits for the start-up's own job instead of sending one.
    if (!job.command.empty()) session->send(job.command, job.args);
    const auto end = session->wait_for_line(
        [&](const json& line) {
          return line.is_object() && line.value("event", "") == "launcher:update" &&
                 job.ended(line["payload"]);
        },
        kJobTime, from);
    ASSERT_TRUE(end) << session->error_output();
    ASSERT_EQ(session->line(*end)["payload"].value("status", ""), "Files are up to date.");
    const auto pressed = session->line_count();
    // Pressed right as the end arrives, the command must not be blocked by the job that just
    // ended.
    session->send("launcher_download_update");
    const auto reply = session->wait_for_reply("launcher_download_update", kJobTime, pressed);
    ASSERT_TRUE(reply);
    // Refused only because the driver's version check found no release.
    EXPECT_EQ((*reply)["error"], "No launcher update is available.");
  }
  EXPECT_EQ(session->finish(), 0);
}

TEST(SyncCommands, AFailedSaveEndsTheChoiceWithoutLeavingTheLauncherLocked) {
  SyncWorld world;
  world.publish(small_game());
  auto session = world.start();
  ASSERT_TRUE(wait_until_settled(*session));
  // A folder where the state file goes: even an administrator cannot replace it.
  fs::remove(world.app_data() / "launcher-state.json");
  fs::create_directories(world.app_data() / "launcher-state.json");
  // With the request log cleared, an empty log later shows that the failed choice fetched nothing.
  world.server().reset_log();
  const auto from = session->line_count();
  session->send("launcher_select_realm", {{"realmId", "longterm"}});
  const auto reply = session->wait_for_reply("launcher_select_realm", kJobTime, from);
  ASSERT_TRUE(reply);
  EXPECT_FALSE((*reply)["ok"]);
  // The state is the one before the choice, which is also the one on disk.
  const auto last = testing::current_state(*session);
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->value("syncing", true));
  EXPECT_TRUE(last->value("ready", false));
  // The realm stays at "seasonal", the one stored before the failed choice, and the status carries
  // the reply's error.
  EXPECT_EQ(last->value("selectedRealm", ""), "seasonal");
  EXPECT_EQ(last->value("status", ""), "Update failed: " + (*reply)["error"].get<std::string>());
  EXPECT_EQ(session->finish(), 0);
  // No job started: none fetched, and none showed its start. The start-up's
  // end was broadcast before the choice, so no later broadcast shows its
  // start either.
  EXPECT_TRUE(world.server().requests().empty());
  // No "Fetching files.xml..." after the choice shows that no job started, not even briefly.
  const auto seen = statuses(*session, from);
  EXPECT_EQ(std::find(seen.begin(), seen.end(), "Fetching files.xml..."), seen.end())
      << json(seen).dump();
}

}  // namespace
}  // namespace launcher
