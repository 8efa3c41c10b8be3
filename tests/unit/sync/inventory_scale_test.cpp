// How often a whole job rewrites the inventory, counted from outside: every
// save replaces the file by a rename, which inotify reports as one move into
// the inventory folder. And the read of an inventory of a real client's size.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fakes/https_test_server.hpp"
#include "fakes/publish_game.hpp"
#include "fakes/temp_folder.hpp"
#include "support/extra_root_certificates.hpp"
#include "support/file_descriptor.hpp"
#include "sync/download_stage.hpp"
#include "sync/inventory.hpp"
#include "sync/sync_job.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Counts the renames onto one file name in a folder from its creation on.
// The moves away from the temporary names are watched too: inotify folds an
// event into an identical one still unread, and these keep any two moves onto
// the file apart.
class ReplacementCounter {
 public:
  ReplacementCounter(const fs::path& folder, std::string name)
      : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
    EXPECT_TRUE(inotify_.valid());
    EXPECT_GE(::inotify_add_watch(inotify_.get(), folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
  }

  // The replacements since the last call.
  std::size_t take() {
    std::size_t count = 0;
    alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
    for (;;) {
      const ssize_t length = ::read(inotify_.get(), buffer.data(), buffer.size());
      if (length <= 0) break;
      for (ssize_t at = 0; at < length;) {
        inotify_event event{};
        std::memcpy(&event, buffer.data() + at, sizeof event);
        const char* const name = buffer.data() + at + static_cast<ssize_t>(sizeof event);
        if ((event.mask & IN_MOVED_TO) != 0 && event.len > 0 && name_ == name) ++count;
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
    return count;
  }

 private:
  FileDescriptor inotify_;
  std::string name_;
};

class InventorySavesTest : public ::testing::Test {
 protected:
  InventorySavesTest()
      : certificates_(testing::make_test_certificates()),
        server_(certificates_, {.root = folder_ / "served"}) {
    set_extra_root_certificates(certificates_.ca_pem);
    fs::create_directories(game_);
    LauncherState state;
    state.install_dir = game_;
    context_ = std::make_shared<LauncherContext>(
        LauncherConfig{.home_page = "https://www.brackwater.example/",
                       .updater_base_url = "https://www.brackwater.example/html/updater/",
                       .manifest_url = server_.base_url() + "/v2/files.xml",
                       .realms = {}},
        folder_ / "data", std::move(state));
  }

  void publish(const std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      write_file(folder_ / "source" / "common-client" / "data" / ("f" + std::to_string(i) + ".bin"),
                 testing::incompressible_bytes(1024 + i % 2048, static_cast<std::uint32_t>(i)));
    }
    const auto published =
        testing::publish_folder(folder_ / "source", folder_ / "served" / "v2", {});
    ASSERT_TRUE(published) << published.error();
  }

  SyncResult<SyncSuccess> sync(const bool full_check) {
    return perform_sync(context_, runtime::CancellationToken(), "seasonal", full_check);
  }

  fs::path inventory_file() const {
    return inventory_path(context_->app_data_dir, fs::canonical(game_));
  }

  const TempFolder folder_;
  const fs::path game_ = folder_ / "game";
  const testing::TestCertificates certificates_;
  testing::HttpsTestServer server_;
  std::shared_ptr<LauncherContext> context_;
};

TEST_F(InventorySavesTest, AnInstallSavesPerIntervalNotPerFileAndAnUnchangedCheckNever) {
  constexpr std::size_t kFiles = 120;
  publish(kFiles);
  fs::create_directories(inventory_file().parent_path());
  ReplacementCounter saves(inventory_file().parent_path(), inventory_file().filename());

  const auto started = std::chrono::steady_clock::now();
  const auto installed = sync(false);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_EQ(read_inventory(context_->app_data_dir, fs::canonical(game_)).files.size(), kFiles);
  // One save by the check (there was no inventory yet), one at the end of the
  // download stage, and at most one per interval between: bounded by the
  // job's length, not by its number of files.
  const std::size_t install_saves = saves.take();
  EXPECT_GE(install_saves, 1U);
  EXPECT_LE(install_saves, 2 + static_cast<std::size_t>(elapsed / kInventorySaveInterval));

  // Checks that find every file as recorded leave the file as it was.
  const std::string recorded = read_file(inventory_file());
  for (const bool full_check : {false, true}) {
    SCOPED_TRACE(full_check ? "full check" : "normal check");
    const auto checked = sync(full_check);
    ASSERT_TRUE(checked) << checked.error().text;
    EXPECT_EQ(saves.take(), 0U);
    EXPECT_EQ(read_file(inventory_file()), recorded);
  }

  // A file that went missing is forgotten by one save, and its download and
  // the end of the stage add one more.
  fs::remove(game_ / "data" / "f7.bin");
  const auto repaired = sync(false);
  ASSERT_TRUE(repaired) << repaired.error().text;
  EXPECT_EQ(saves.take(), 2U);
  EXPECT_EQ(read_file(inventory_file()), recorded);

  // A first check after the inventory was lost hashes and vouches for every
  // file anew: one save per interval and one at the end of the phase, not
  // one per few files.
  fs::remove(inventory_file());
  saves.take();
  const auto rebuilding = std::chrono::steady_clock::now();
  const auto rebuilt = sync(false);
  const auto rebuild_time = std::chrono::steady_clock::now() - rebuilding;
  ASSERT_TRUE(rebuilt) << rebuilt.error().text;
  const std::size_t rebuild_saves = saves.take();
  EXPECT_GE(rebuild_saves, 1U);
  EXPECT_LE(rebuild_saves, 1 + static_cast<std::size_t>(rebuild_time / kInventorySaveInterval));
  EXPECT_EQ(read_file(inventory_file()), recorded);
}

TEST(InventoryReading, AClientOfThirtyThousandFilesReadsBackExactly) {
  const TempFolder folder;
  InstalledState inventory;
  for (std::size_t i = 0; i < 30'000; ++i) {
    const std::string path =
        "System/Textures/Pack" + std::to_string(i % 97) + "/T" + std::to_string(i) + ".utx";
    std::string key = path;
    for (char& c : key) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    inventory.files.emplace(key, InstalledFile{path, std::string(64, "0123456789abcdef"[i % 16])});
  }
  ASSERT_TRUE(write_inventory(folder / "data", folder / "game", inventory));
  const auto stored = load_inventory(folder / "data", folder / "game");
  EXPECT_TRUE(stored.exact);
  EXPECT_EQ(stored.inventory, inventory);
}

TEST(InventoryReading, OnlyTheLaunchersOwnFormCountsAsExactAndRepeatedKeysKeepTheLast) {
  const std::string entry = R"({"path":"A","hash":"h"})";
  struct Case {
    std::string name;
    std::string text;
    std::size_t entries;  // 0: read as an empty inventory
    bool exact;
  };
  const std::vector<Case> cases = {
      {"as written", R"({"files":{"a":)" + entry + "}}", 1, true},
      {"empty as written", R"({"files":{}})", 0, true},
      {"white space", R"({"files": {"a":)" + entry + "}}", 1, false},
      {"keys out of order", R"({"files":{"b":)" + entry + R"(,"a":)" + entry + "}}", 2, false},
      {"an extra member", R"({"v":1,"files":{"a":)" + entry + "}}", 1, false},
      {"positional form", R"([{"a":["A","h"]}])", 1, false},
      {"damaged", R"({"files":)", 0, false},
      {"a bad entry mended by its repeat", R"({"files":{"a":1,"a":)" + entry + "}}", 1, false},
      {"a good entry spoilt by its repeat", R"({"files":{"a":)" + entry + R"(,"a":1}})", 0, false},
      {"an entry array of three", R"({"files":{"a":["A","h","x"]}})", 0, false},
      {"a second value in the positional form", R"([{"a":["A","h"]},1])", 0, false},
      {"a byte order mark", "\xEF\xBB\xBF{\"files\":{}}", 0, false},
  };
  const TempFolder folder;
  const fs::path file = inventory_path(folder / "data", folder / "game");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file, c.text);
    const auto stored = load_inventory(folder / "data", folder / "game");
    EXPECT_EQ(stored.inventory.files.size(), c.entries);
    EXPECT_EQ(stored.exact, c.exact);
  }
}

}  // namespace
}  // namespace launcher
