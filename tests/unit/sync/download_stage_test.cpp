// The download stage against a real HTTPS server on loopback: when the bytes
// of the installed files are made durable, seen from the one step that does
// it.
#include "sync/download_stage.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/https_test_server.hpp"
#include "fakes/publish_game.hpp"
#include "fakes/temp_folder.hpp"
#include "platform/folder_handle.hpp"
#include "support/extra_root_certificates.hpp"
#include "support/sha256.hpp"
#include "sync/inventory.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

// What the game folder and the inventory on disk held at one sync.
struct AtSync {
  std::size_t files_in_place = 0;
  std::size_t files_recorded = 0;
};

TEST(DownloadStage, EachSaveOfTheInventoryFollowsASyncOfTheFilesItRecords) {
  const TempFolder folder;
  const auto certificates = testing::make_test_certificates();
  set_extra_root_certificates(certificates.ca_pem);
  testing::HttpsTestServer server(certificates, {.root = folder / "served"});

  files_manifest::DesiredFiles wanted;
  for (const std::string name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"}) {
    const std::string content = testing::incompressible_bytes(4096, name[0]);
    const std::string packed = testing::pack_bytes(content, 3, 0);
    write_file(folder / "served" / (name + ".zst"), packed);
    wanted.emplace(name, files_manifest::DesiredFile{.destination = name,
                                                     .path = name,
                                                     .hash = sha256_hex(content),
                                                     .packed_hash = sha256_hex(packed),
                                                     .raw_size = content.size(),
                                                     .size = packed.size()});
  }
  DownloadList list;
  for (const auto& entry : wanted) list.push_back(&entry);
  const fs::path game = folder / "game";
  fs::create_directories(game);
  auto client = HttpClient::create({});
  ASSERT_TRUE(client) << client.error();
  const auto context =
      std::make_shared<LauncherContext>(LauncherConfig{}, folder / "data", LauncherState{});
  Guarded<InstalledState> inventory{InstalledState{}};

  std::vector<AtSync> syncs;
  DownloadStage stage{
      .context = context,
      .client = **client,
      .manifest_url = server.base_url() + "/files.xml",
      .root = game,
      .token = runtime::CancellationToken(),
      .inventory = inventory,
      .total = list.size(),
      .make_durable = [&](const int game_folder) {
        std::size_t in_place = 0;
        for (const auto& [key, file] : wanted) in_place += fs::exists(game / key);
        syncs.push_back({in_place, read_inventory(context->app_data_dir, game).files.size()});
        return platform::sync_file_system(game_folder);
      }};
  const auto started = std::chrono::steady_clock::now();
  const auto outcomes = download_files(list, stage);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  ASSERT_EQ(outcomes.size(), list.size());
  for (const auto& outcome : outcomes) EXPECT_TRUE(outcome) << outcome.error().text;
  EXPECT_EQ(read_inventory(context->app_data_dir, game).files.size(), list.size());
  // One sync per save, and saves gathered: at most one per interval while
  // files complete, and the last when the stage ends, recording every file.
  ASSERT_GE(syncs.size(), 1U);
  EXPECT_LE(syncs.size(), 1 + static_cast<std::size_t>(elapsed / kInventorySaveInterval));
  EXPECT_EQ(syncs.front().files_recorded, 0U);
  EXPECT_EQ(syncs.back().files_in_place, list.size());
  // Each save records no file that was not in place at the sync before it:
  // what the next sync finds recorded was in place at this one.
  for (std::size_t i = 0; i + 1 < syncs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(syncs[i].files_in_place, syncs[i + 1].files_recorded);
  }
}

}  // namespace
}  // namespace launcher
