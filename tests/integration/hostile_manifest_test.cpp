// files.xml bodies just below the 16 MiB that the launcher reads, each large in
// one way: the attributes of one tag, the depth of one path, the number of
// files. Read by a pass that is not linear in their size, each would hold the
// job for hours, and Stop with it.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/eventually.hpp"
#include "fakes/https_test_server.hpp"
#include "fakes/publish_game.hpp"
#include "fakes/temp_folder.hpp"
#include "sync_world.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Fault;
using testing::files_manifest_text;
using testing::kJobTime;
using testing::PublishedFile;
using testing::SyncWorld;
using testing::wait_until_settled;
using testing::write_file;

constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;

PublishedFile listed(std::string path) {
  return PublishedFile{.path = std::move(path),
                       .hash = std::string(64, 'a'),
                       .packed_hash = std::string(64, 'b'),
                       .raw_size = 1,
                       .size = 1};
}

// `top` followed by `components` components of 59 characters.
std::string deep_path(std::string top, std::size_t components) {
  const std::string component = "/abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvw";
  top.reserve(top.size() + components * component.size());
  for (std::size_t i = 0; i < components; ++i) top += component;
  return top;
}

std::string root_with_attributes(std::size_t count) {
  std::string attributes;
  for (std::size_t i = 0; i < count; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  std::string text = files_manifest_text("1", {listed("common-client/a")});
  text.insert(text.find("<data") + 5, attributes);
  return text;
}

std::string many_files(std::size_t count, const std::string& last) {
  std::vector<PublishedFile> files;
  for (std::size_t i = 0; i < count; ++i) {
    files.push_back(listed("common-client/data/file" + std::to_string(i) + ".bin"));
  }
  files.push_back(listed(last));
  return files_manifest_text("1", files);
}

struct HostileCase {
  std::string name;
  std::string body;
  std::string refusal;
};

TEST(HostileManifest, EachBodyEndsTheJobWithTheReadersRefusal) {
  const std::string deep = deep_path("common-client/d", 200'000);
  const std::vector<HostileCase> cases = {
      {"a million attributes on the root", root_with_attributes(1'000'000),
       "Unknown files.xml root attribute."},
      {"a file 200,000 folders below another",
       files_manifest_text("1", {listed("common-client/d"), listed(deep)}),
       "File/directory collision: " + deep},
      {"the last of 65,000 files inside the first",
       many_files(65'000, "common-client/data/file0.bin/x"),
       "File/directory collision: common-client/data/file0.bin/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.body.size(), kBodyLimit);
    SyncWorld world;
    write_file(world.served() / "v2/files.xml", c.body);
    auto session = world.start();
    const auto settled = wait_until_settled(*session);
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->value("status", ""), "Update failed: " + c.refusal);
    EXPECT_EQ(world.packed_requests(), 0);
    EXPECT_EQ(session->finish(), 0);
  }
}

// A valid files.xml whose one unselected option lies 200,000 folders deep; the
// files the job wants are held back by the server, so that wherever Stop
// finds the job, reading files.xml or waiting for a file, it ends it.
TEST(HostileManifest, StopWhileALargeBodyIsReadEndsTheJob) {
  SyncWorld world;
  std::vector<PublishedFile> files = world.publish({{"common-client/a.dat", "a"},
                                                    {"common-client/b.dat", "b"},
                                                    {"common-client/c.dat", "c"},
                                                    {"common-client/d.dat", "d"}});
  for (const auto& file : files) {
    world.server().set_fault("/v2/" + file.path + ".zst",
                             Fault{.kind = Fault::Kind::stall, .bytes = 0, .stall_for = 1h});
  }
  files.push_back(listed(deep_path("common-client/system/mods/deep/x/y", 200'000)));
  const std::string body = files_manifest_text("1", files);
  ASSERT_LE(body.size(), kBodyLimit);
  write_file(world.served() / "v2/files.xml", body);

  auto session = world.start();
  // Stop goes once the server has sent the whole body: the answer to files.xml
  // has begun and ended, unless the job has already gone on to the files.
  ASSERT_TRUE(testing::eventually(
      [&] {
        return world.packed_requests() > 0 ||
               (world.server().max_in_flight() > 0 && world.server().in_flight() == 0);
      },
      kJobTime));
  const auto settled = testing::stop_until_settled(*session);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->value("status", ""), "Update cancelled.");
  EXPECT_FALSE(settled->value("syncing", true));
  EXPECT_TRUE(world.game_files().empty());
  EXPECT_EQ(session->finish(), 0);
}

}  // namespace
}  // namespace launcher
