// What the synchronisation may and may not do to the files around the game:
// nothing through a link, even one that appears while a request waits;
// what an earlier release left in a new file's place goes when it was the
// launcher's own; names that differ only in case are one entry; an inventory
// entry that names no place in the game folder is forgotten without touching
// anything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/https_test_server.hpp"
#include "fakes/temp_folder.hpp"
#include "support/file_descriptor.hpp"
#include "support/sha256.hpp"
#include "sync_world.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::Fault;
using testing::has_temporary_files;
using testing::kJobTime;
using testing::read_file;
using testing::restart;
using testing::small_game;
using testing::SourceFiles;
using testing::SyncWorld;
using testing::wait_until_settled;
using testing::write_file;

// Every name that was ever made in a folder, even one removed again at once.
class CreationWatch {
 public:
  explicit CreationWatch(const fs::path& folder)
      : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_TRUE(inotify_.valid());
    EXPECT_GE(::inotify_add_watch(inotify_.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
    for (;;) {
      const ssize_t length = ::read(inotify_.get(), buffer.data(), buffer.size());
      if (length <= 0) return found;
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        if (event->len > 0) found.emplace_back(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  FileDescriptor inotify_;
};

TEST(GameFolderSafety, AFolderSwappedForALinkWhileTheRequestWaitsGetsNothingWrittenThroughIt) {
  SyncWorld world;
  world.publish({{"common-client/data/big.bin", testing::incompressible_bytes(256 * 1024, 7)}});
  const std::string packed = "/v2/common-client/data/big.bin.zst";
  // The body is held back, so that the swap lands while the transfer is in
  // flight: before the launcher has handled the response head (as it does
  // here, the swap being quicker) or after it; in neither case may anything
  // be made through the link.
  world.server().set_fault(packed, Fault{.kind = Fault::Kind::stall, .bytes = 0, .stall_for = 3s});
  const fs::path outside = world.game().parent_path() / "outside";
  fs::create_directories(outside);
  const CreationWatch watch(outside);

  auto session = world.start();
  ASSERT_TRUE(world.server().wait_for(
      [&](const std::vector<testing::RequestRecord>& requests) {
        for (const auto& request : requests) {
          if (request.path == packed) return true;
        }
        return false;
      },
      kJobTime));
  // One atomic exchange: the launcher finds the folder or the link at
  // "data", never nothing.
  fs::create_directory_symlink(outside, world.game() / "data-link");
  ASSERT_EQ(::renameat2(AT_FDCWD, (world.game() / "data-link").c_str(), AT_FDCWD,
                        (world.game() / "data").c_str(), RENAME_EXCHANGE),
            0)
      << std::strerror(errno);

  const auto settled = wait_until_settled(*session);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->value("status", ""),
            "Update failed: Game path contains a symlink or junction: data/big.bin");
  EXPECT_EQ(watch.names(), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(has_temporary_files(world.game()));
  EXPECT_EQ(session->finish(), 0);
}

// Release A installs, then release B wants a place that A's files take.
TEST(GameFolderSafety, AReleaseThatTurnsAFileIntoAFolderOrBackInstalls) {
  struct Case {
    const char* name;
    SourceFiles first;
    SourceFiles second;
    std::map<std::string, std::string> players_files;  // written after the first release
    std::string status;
    std::map<std::string, std::string> game_after;  // the files of the game folder after B
  };
  const std::string done = "Files are up to date.";
  const std::string in_the_way =
      "Update failed: Cannot install data/pack: data/pack is in the way. Move it out of the game "
      "folder and retry.";
  const std::vector<Case> cases = {
      {"a file becomes a folder",
       {{"common-client/data/pack", "packed data"}, {"common-client/readme.txt", "A"}},
       {{"common-client/data/pack/x.bin", "x"}, {"common-client/readme.txt", "B"}},
       {},
       done,
       {{"data/pack/x.bin", "x"}, {"readme.txt", "B"}}},
      {"a folder becomes a file",
       {{"common-client/data/pack/x.bin", "x"}, {"common-client/data/pack/deeper/y.bin", "y"}},
       {{"common-client/data/pack", "packed data"}},
       {},
       done,
       {{"data/pack", "packed data"}}},
      {"a file becomes a folder of its name in another case",
       {{"common-client/data/Pack", "packed data"}},
       {{"common-client/data/pack/x.bin", "x"}},
       {},
       done,
       {{"data/pack/x.bin", "x"}}},
      {"a folder becomes a file of its name in another case",
       {{"common-client/data/Pack/x.bin", "x"}},
       {{"common-client/data/pack", "packed data"}},
       {},
       done,
       {{"data/pack", "packed data"}}},
      {"a folder that also holds the player's file stays",
       {{"common-client/data/pack/x.bin", "x"}},
       {{"common-client/data/pack", "packed data"}},
       {{"data/pack/notes.txt", "mine"}},
       in_the_way,
       {{"data/pack/x.bin", "x"}, {"data/pack/notes.txt", "mine"}}},
      {"a file the launcher did not install stays",
       {{"common-client/readme.txt", "A"}},
       {{"common-client/data/pack/x.bin", "x"}},
       {{"data/pack", "mine"}},
       "Update failed: Cannot install data/pack/x.bin: data/pack is in the way. Move it out of "
       "the game folder and retry.",
       {{"data/pack", "mine"}, {"readme.txt", "A"}}},
      {"an installed file the player changed stays",
       {{"common-client/data/pack", "packed data"}},
       {{"common-client/data/pack/x.bin", "x"}},
       {{"data/pack", "packed data, changed"}},
       "Update failed: Cannot install data/pack/x.bin: data/pack is in the way. Move it out of "
       "the game folder and retry.",
       {{"data/pack", "packed data, changed"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncWorld world;
    world.publish(c.first);
    auto session = world.start();
    const auto first = wait_until_settled(*session);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->value("status", ""), done);
    for (const auto& [path, content] : c.players_files) write_file(world.game() / path, content);

    world.publish(c.second);
    const auto second = restart(world, session);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->value("status", ""), c.status);
    EXPECT_EQ(world.game_files(), c.game_after);
    if (c.status == done) {
      // The inventory knows the new release: a full check fetches nothing.
      world.server().reset_log();
      const auto full = testing::run_command_until_settled(*session, "launcher_full_check");
      ASSERT_TRUE(full);
      EXPECT_EQ(full->value("status", ""), done);
      EXPECT_EQ(world.packed_requests(), 0);
    }
    EXPECT_EQ(session->finish(), 0);
  }
}

// Every folder below `root`, as a relative path.
std::set<std::string> folders_in(const fs::path& root) {
  std::set<std::string> folders;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory()) folders.insert(fs::relative(entry.path(), root).generic_string());
  }
  return folders;
}

// The folders that hold these files, and the folders above them.
std::set<std::string> folders_of(const std::map<std::string, std::string>& files) {
  std::set<std::string> folders;
  for (const auto& [path, content] : files) {
    for (fs::path folder = fs::path(path).parent_path(); !folder.empty();
         folder = folder.parent_path()) {
      folders.insert(folder.generic_string());
    }
  }
  return folders;
}

// Names that differ only in case are one name, as on Windows, also on a
// file system that tells them apart: each release (or realm) in turn, then a
// start that must find nothing to fetch.
TEST(GameFolderSafety, NamesThatDifferOnlyInCaseAreOneEntry) {
  struct Step {
    SourceFiles published;
    std::string realm;
    std::map<std::string, std::string> game_after;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const SourceFiles realms = {{"common-client/system/Realm.ini", "realm=common\n"},
                              {"common-client/system/seasonal/realm.ini", "realm=seasonal\n"}};
  const std::vector<Case> cases = {
      {"a realm's file replaces a common one spelled in another case",
       {{realms, "seasonal", {{"system/realm.ini", "realm=seasonal\n"}}},
        {realms, "longterm", {{"system/Realm.ini", "realm=common\n"}}},
        {realms, "seasonal", {{"system/realm.ini", "realm=seasonal\n"}}}}},
      {"a file's name changes case, with its bytes and then alone",
       {{{{"common-client/Maps/BigWorld.Unr", "old world"}},
         "seasonal",
         {{"Maps/BigWorld.Unr", "old world"}}},
        {{{"common-client/maps/bigworld.unr", "new world"}},
         "seasonal",
         {{"Maps/bigworld.unr", "new world"}}},
        {{{"common-client/maps/BIGWORLD.UNR", "new world"}},
         "seasonal",
         {{"Maps/BIGWORLD.UNR", "new world"}}}}},
      {"a folder's name changes case",
       {{{{"common-client/maps/a.unr", "a"}, {"common-client/maps/b.unr", "b"}},
         "seasonal",
         {{"maps/a.unr", "a"}, {"maps/b.unr", "b"}}},
        {{{"common-client/Maps/a.unr", "a"},
          {"common-client/Maps/b.unr", "b, changed"},
          {"common-client/MAPS/c.unr", "c"}},
         "seasonal",
         {{"maps/a.unr", "a"}, {"maps/b.unr", "b, changed"}, {"maps/c.unr", "c"}}}}},
      {"one release spells a new folder in two cases",
       {{{{"common-client/maps/a.unr", "a"}, {"common-client/Maps/b.unr", "b"}},
         "seasonal",
         {{"maps/a.unr", "a"}, {"maps/b.unr", "b"}}}}},
      {"a stale file recorded under a folder of another case goes",
       {{{{"common-client/maps/x.unr", "x"}}, "seasonal", {{"maps/x.unr", "x"}}},
        {{{"common-client/maps/x.unr", "x"}, {"common-client/Maps/Old.unr", "old"}},
         "seasonal",
         {{"maps/x.unr", "x"}, {"maps/Old.unr", "old"}}},
        {{{"common-client/maps/x.unr", "x"}}, "seasonal", {{"maps/x.unr", "x"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncWorld world;
    world.publish(c.steps.front().published);
    auto session = world.start();
    std::optional<json> settled = wait_until_settled(*session);
    std::string realm = "seasonal";
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      if (i > 0) {
        world.publish(step.published);
        settled = step.realm == realm
                      ? restart(world, session)
                      : testing::run_command_until_settled(*session, "launcher_select_realm",
                                                           {{"realmId", step.realm}});
        realm = step.realm;
      }
      ASSERT_TRUE(settled) << session->error_output();
      ASSERT_EQ(settled->value("status", ""), "Files are up to date.");
      ASSERT_EQ(world.game_files(), step.game_after);
      ASSERT_EQ(folders_in(world.game()), folders_of(step.game_after));
    }
    const auto again = restart(world, session);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->value("status", ""), "Files are up to date.");
    EXPECT_EQ(world.packed_requests(), 0);
    EXPECT_EQ(world.game_files(), c.steps.back().game_after);
    EXPECT_EQ(session->finish(), 0);
  }
}

// A game folder copied from Windows may spell a folder otherwise than
// files.xml does: the game goes into it, and the page offers Play.
TEST(GameFolderSafety, TheGameGoesIntoAFolderOfAnotherCaseAndPlays) {
  SyncWorld world;
  write_file(world.game() / "System" / "notes.txt", "mine");
  world.publish({{"common-client/system/l2.exe", "#!/bin/sh\nexit 0\n"}});
  auto session = world.start();
  const auto settled = wait_until_settled(*session);
  ASSERT_TRUE(settled) << session->error_output();
  EXPECT_EQ(settled->value("status", ""), "Files are up to date.");
  EXPECT_TRUE(settled->value("ready", false));
  EXPECT_EQ(world.game_files(),
            (std::map<std::string, std::string>{{"System/l2.exe", "#!/bin/sh\nexit 0\n"},
                                                {"System/notes.txt", "mine"}}));
  EXPECT_TRUE(testing::starts_the_game(*session)) << session->error_output();
  EXPECT_EQ(session->finish(), 0);
}

TEST(GameFolderSafety, InventoryEntriesThatLeadOutOfTheGameFolderAreForgotten) {
  SyncWorld world;
  world.publish(small_game());
  auto session = world.start();
  const auto installed = wait_until_settled(*session);
  ASSERT_TRUE(installed);
  ASSERT_EQ(installed->value("status", ""), "Files are up to date.");
  ASSERT_EQ(session->finish(), 0);

  // A file outside that each entry would reach, with the very digest the
  // entry records: deleting it would look like removing an untouched file.
  const fs::path outside = world.game().parent_path() / "outside";
  write_file(outside / "outside.txt", "not the launcher's");
  fs::create_directory_symlink(outside, world.game() / "linked");
  const std::string digest = sha256_hex("not the launcher's");
  const std::vector<std::string> bad_paths = {
      "../outside/outside.txt", (outside / "outside.txt").string(), "linked/outside.txt"};
  const fs::path inventories = world.app_data() / "named-updater";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(inventories)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json")
      files.push_back(entry.path());
  }
  ASSERT_EQ(files.size(), 1u);
  json inventory = json::parse(read_file(files.front()));
  for (const std::string& path : bad_paths) {
    inventory["files"][path] = {{"path", path}, {"hash", digest}};
  }
  write_file(files.front(), inventory.dump());

  world.server().reset_log();
  session = world.start();
  const auto normal = wait_until_settled(*session);
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->value("status", ""), "Files are up to date.");
  const auto full = testing::run_command_until_settled(*session, "launcher_full_check");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->value("status", ""), "Files are up to date.");
  EXPECT_EQ(session->finish(), 0);

  EXPECT_EQ(read_file(outside / "outside.txt"), "not the launcher's");
  EXPECT_TRUE(fs::is_symlink(world.game() / "linked"));
  const json after = json::parse(read_file(files.front()));
  for (const std::string& path : bad_paths) EXPECT_FALSE(after["files"].contains(path)) << path;
  EXPECT_EQ(after["files"].size(), inventory["files"].size() - bad_paths.size());
}

}  // namespace
}  // namespace launcher
