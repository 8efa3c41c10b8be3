/*
 * Checks the game publisher from end to end. publish_folder is given a folder built from a fixed
 * map of paths to bytes. Its output is one zstd file per source file plus files.xml, and the test
 * unpacks, hashes and frame-counts each packed file, then compares it with the source and with the
 * in-memory packer. Table-driven cases check that bad file sets, bad names and bad source or
 * output folders are refused with exact messages and leave no output behind. The remaining tests
 * run the sample-game script and the publish program as child processes, feed the manifest through
 * the launcher's path classification, modification catalogue and desired-file builders, and check
 * exit code one and the messages for command-line mistakes.
 */
#include "fakes/publish_game.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fakes/child_process.hpp"
#include "fakes/temp_folder.hpp"
#include "files_manifest/desired_files.hpp"
#include "files_manifest/manifest_layout.hpp"
#include "files_manifest/manifest_reader.hpp"
#include "files_manifest/modification_catalogue.hpp"
#include "support/sha256.hpp"

namespace launcher::testing {
namespace {

namespace fs = std::filesystem;

// Bytes that do not pack well, so a large file really is read, packed and
// written in several pieces.
std::string noise(std::size_t size) {
  // The string is sized first and filled in place, so the result is exactly size bytes, and the
  // fixed starting state makes every run give the same bytes.
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    // The 32-bit state advances with unsigned wrap-around and only its top eight bits become the
    // byte, so neighbouring bytes vary and the packed file stays close to its raw size.
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The content size of each frame of a packed file; fails the test on bytes
// that are not a sequence of whole frames.
std::vector<std::uint64_t> frame_sizes(std::string_view packed) {
  std::vector<std::uint64_t> sizes;
  // Each pass measures one whole frame, records the content size its header declares and drops it
  // from the view; an empty input gives an empty list.
  while (!packed.empty()) {
    const std::size_t length = ZSTD_findFrameCompressedSize(packed.data(), packed.size());
    // A truncated or foreign tail fails the test and returns the sizes found so far, so the
    // caller's comparison with the expected frames fails too instead of looping.
    if (ZSTD_isError(length)) {
      ADD_FAILURE() << "not a zstd frame: " << ZSTD_getErrorName(length);
      return sizes;
    }
    // A frame whose header does not record its size yields a special value that no count from
    // expected_frames can equal, so such a frame also fails the comparison.
    sizes.push_back(ZSTD_getFrameContentSize(packed.data(), length));
    packed.remove_prefix(length);
  }
  return sizes;
}

std::string unpack(std::string_view packed, std::size_t raw_size) {
  // One byte of room more than expected, so that a longer result shows.
  std::string raw(raw_size + 1, '\0');
  // ZSTD_decompress unpacks concatenated frames one after another into one buffer, so a
  // multi-frame file comes back whole. Output longer than raw_size + 1 is an error, and output
  // exactly one byte longer shows as a mismatch.
  const std::size_t length = ZSTD_decompress(raw.data(), raw.size(), packed.data(), packed.size());
  if (ZSTD_isError(length)) {
    ADD_FAILURE() << "cannot unpack: " << ZSTD_getErrorName(length);
    return {};
  }
  // Trimming to the bytes actually written lets a short result show as a mismatch rather than as
  // trailing zeros.
  raw.resize(length);
  return raw;
}

// frame_bytes 0 means the whole file is one frame, and an empty file is one frame of size 0. For
// example, 300000 bytes at 100000 gives three frames of 100000, and at 65536 gives four of 65536
// plus one of 37856; a 5000-byte file at 65536 gives a single frame of 5000.
std::vector<std::uint64_t> expected_frames(std::uint64_t size, std::uint64_t frame_bytes) {
  if (frame_bytes == 0 || size == 0) return {size};
  std::vector<std::uint64_t> frames(size / frame_bytes, frame_bytes);
  if (size % frame_bytes != 0) frames.push_back(size % frame_bytes);
  return frames;
}

// The set covers a script, an empty file, a large file that barely packs, a name with characters
// files.xml must escape, a realm variant under system/seasonal and a mod option file under
// system/mods/effects/high. Being a std::map, it iterates in path order, which the first test's
// final comparison relies on.
const std::map<std::string, std::string> kGame = {
    {"common-client/system/l2.exe", "#!/bin/sh\necho started\n"},
    {"common-client/system/empty.log", ""},
    // Larger than two reads of the packer's input buffer.
    {"common-client/data/world.pak", noise(300000)},
    {"common-client/docs/Tom & Jerry's notes.txt", "markup characters in a name\n"},
    {"common-client/system/seasonal/server.ini", "[server]\nrealm=seasonal\n"},
    {"common-client/system/mods/effects/high/effects/particles.dat", std::string(5000, 'p')},
};

void write_game(const fs::path& folder, const std::map<std::string, std::string>& files) {
  for (const auto& [path, content] : files) write_file(folder / path, content);
}

struct PackCase {
  std::string name;
  PublishOptions options;
};

TEST(PublishGameTest, PackedFilesUnpackToTheirSourceAndTheManifestDescribesThem) {
  // The second case splits the 300000-byte file into three equal frames. The third leaves a short
  // last frame and also puts XML-special characters in the release string and flags two files
  // critical, one of them the file whose name holds markup characters.
  const std::vector<PackCase> cases = {
      {"one frame a file", {}},
      {"frames that divide the large file evenly",
       {.release = "2", .critical = {}, .compression_level = 1, .frame_bytes = 100000}},
      {"frames with a short last one",
       {.release = "2024.1 <beta> & \"rc\"",
        .critical = {"common-client/system/l2.exe", "common-client/docs/Tom & Jerry's notes.txt"},
        .compression_level = 3,
        .frame_bytes = 65536}},
  };
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    write_game(temp / "game", kGame);
    // The output folder root/v2 does not exist beforehand, so it is publish_folder that creates it
    // along with its parents.
    const auto published = publish_folder(temp / "game", temp / "root" / "v2", c.options);
    ASSERT_TRUE(published) << published.error();

    const auto manifest =
        files_manifest::parse_files_manifest(read_file(temp / "root/v2/files.xml"));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->release, c.options.release);
    // With equal counts and every source path present (checked below), the manifest lists the
    // source files with nothing missing and nothing extra.
    ASSERT_EQ(manifest->files.size(), kGame.size());

    std::vector<PublishedFile> listed;
    for (const auto& [path, content] : kGame) {
      SCOPED_TRACE(path);
      ASSERT_TRUE(manifest->files.contains(path));
      const files_manifest::ManifestFile& file = manifest->files.at(path);
      // listed rebuilds what the manifest says in kGame order, so the value publish_folder returns
      // can be checked against the manifest field by field.
      listed.push_back(
          {path, file.hash, file.packed_hash, file.raw_size, file.size, file.critical});
      EXPECT_EQ(file.hash, sha256_hex(content));
      EXPECT_EQ(file.raw_size, content.size());
      // Only paths named in options.critical are flagged, so files in the first two cases are
      // never critical.
      EXPECT_EQ(file.critical, c.options.critical.contains(path));

      // Each packed file lies beside files.xml at its source path with ".zst" added.
      const std::string packed = read_file(temp / "root/v2" / (path + ".zst"));
      EXPECT_EQ(file.size, packed.size());
      EXPECT_EQ(file.packed_hash, sha256_hex(packed));
      // The frame layout catches a packer that ignores frame_bytes, even when the bytes still
      // unpack correctly.
      EXPECT_EQ(frame_sizes(packed), expected_frames(content.size(), c.options.frame_bytes));
      EXPECT_EQ(unpack(packed, content.size()), content);
      // The streaming packer and the in-memory one make the same bytes.
      EXPECT_EQ(packed, pack_bytes(content, c.options.compression_level, c.options.frame_bytes));
    }
    // kGame is in path order, as the result must be.
    EXPECT_EQ(*published, listed);
  }
}

// Each refusal case names a file set, the options and the exact error message expected.
struct RefusalCase {
  std::string name;
  std::map<std::string, std::string> files;
  PublishOptions options;
  std::string error;
};

TEST(PublishGameTest, RefusesWhatTheLauncherWouldRefuseBeforePackingAnything) {
  const std::string common = "common-client/system/l2.exe";
  // with_common adds the required common-client executable, so each case trips only on the flaw it
  // adds and not on a missing inventory.
  const auto with_common = [&common](std::map<std::string, std::string> files) {
    files.emplace(common, "#!/bin/sh\n");
    return files;
  };
  // An empty release gives the same message as an empty file set. The case-collision messages name
  // the lower-case path, and the last case shows that critical paths are matched case-sensitively:
  // L2.exe does not match l2.exe.
  const std::vector<RefusalCase> cases = {
      {"no files", {}, {}, "The manifest needs a release number and game files."},
      {"no release",
       with_common({}),
       {.release = "", .critical = {}, .compression_level = 3, .frame_bytes = 0},
       "The manifest needs a release number and game files."},
      {"only realm files",
       {{"common-client/system/seasonal/server.ini", "x"}},
       {},
       "The manifest must include the common-client inventory for repairs."},
      {"a file outside common-client",
       with_common({{"other/x.dat", "x"}}),
       {},
       "Place other/x.dat under common-client/, with realm/mod variants inside "
       "common-client/system/."},
      {"a name ending in a space",
       with_common({{"common-client/a ", "x"}}),
       {},
       "Invalid client-relative path: common-client/a "},
      {"a backslash in a name",
       with_common({{"common-client/a\\b.dat", "x"}}),
       {},
       "Cannot publish common-client/a\\b.dat: a backslash in a name is a folder separator."},
      {"a name that is not UTF-8",
       with_common({{"common-client/\xff.dat", "x"}}),
       {},
       "Cannot publish common-client/\xEF\xBF\xBD.dat: files.xml holds UTF-8 names only."},
      {"names differing in case only",
       with_common({{"common-client/A.dat", "x"}, {"common-client/a.dat", "y"}}),
       {},
       "Paths collide on Windows: common-client/a.dat"},
      {"a file where a folder must be",
       with_common({{"common-client/data", "x"}, {"common-client/Data/x.dat", "y"}}),
       {},
       "File/directory collision: common-client/data/x.dat"},
      {"modification files in a system folder",
       with_common({{"common-client/system/mods/effects/high/System/x.dat", "x"}}),
       {},
       "Move the files in common-client/system/mods/effects/high/System/x.dat up one folder: mod "
       "option paths are already relative to system/."},
      {"a critical path without a file",
       with_common({}),
       {.release = "1",
        .critical = {"common-client/system/L2.exe"},
        .compression_level = 3,
        .frame_bytes = 0},
       "Cannot flag common-client/system/L2.exe critical: the source folder has no such file."},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    // The "no files" case writes nothing, so the folder is made here to give an existing but empty
    // source.
    fs::create_directories(temp / "game");
    write_game(temp / "game", c.files);
    const auto published = publish_folder(temp / "game", temp / "out", c.options);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error(), c.error);
    // The refusal comes before anything is written: the output folder is never even created.
    EXPECT_FALSE(fs::exists(temp / "out"));
  }
}

TEST(PublishGameTest, RefusesFoldersItCannotPublishFrom) {
  TempFolder temp;
  write_game(temp / "game", kGame);
  write_file(temp / "plain-file", "x");
  fs::create_directories(temp / "linked/common-client");
  // The source tree holds a link to a folder, and the publisher must refuse it rather than follow
  // it; the expected message names the link's own path.
  fs::create_directory_symlink(temp / "game/common-client/docs",
                               temp / "linked/common-client/docs");

  struct FolderCase {
    std::string name;
    fs::path source;
    fs::path output;
    std::string error;
  };
  // Containment is refused both ways: the output under the source, and the source under the output
  // (the temporary root holds game). The trailing slash on the output path is echoed verbatim in
  // the message.
  const std::vector<FolderCase> cases = {
      {"missing source", temp / "missing", temp / "out",
       "Cannot read the source folder " + (temp / "missing").string() +
           ": No such file or directory (os error 2)"},
      {"source is a file", temp / "plain-file", temp / "out",
       "Cannot read the source folder " + (temp / "plain-file").string() + ": not a folder"},
      {"output inside the source", temp / "game", temp / "game/out/",
       "Cannot publish " + (temp / "game").string() + " into " + (temp / "game/out/").string() +
           ": one folder holds the other."},
      {"source inside the output", temp / "game", temp.path(),
       "Cannot publish " + (temp / "game").string() + " into " + temp.path().string() +
           ": one folder holds the other."},
      {"a link to a folder", temp / "linked", temp / "out",
       "Cannot publish " + (temp / "linked/common-client/docs").string() +
           ": only files and folders can be published."},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto published = publish_folder(c.source, c.output, {});
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error(), c.error);
    // Only files.xml is checked, because in the "source inside the output" case the output is the
    // temporary root, which already exists.
    EXPECT_FALSE(fs::exists(c.output / "files.xml"));
  }
}

// Every file under `folder` by relative path, with its mode and bytes.
std::map<std::string, std::pair<fs::perms, std::string>> folder_contents(const fs::path& folder) {
  // Keys are paths relative to folder, so two folders with the same tree compare equal. Only
  // regular files are listed, so empty folders are not compared.
  std::map<std::string, std::pair<fs::perms, std::string>> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    contents[entry.path().lexically_relative(folder).string()] = {entry.status().permissions(),
                                                                  read_file(entry.path())};
  }
  return contents;
}

ChildResult run_program(std::vector<std::string> arguments) {
  // The sixty-second limit bounds a child that hangs, so the test cannot wait forever.
  return run_child({.arguments = std::move(arguments),
                    .input = {},
                    .environment = {},
                    .time_limit = std::chrono::seconds(60)});
}

TEST(PublishGameTest, SampleGamePublishesAsEveryLayerTheLauncherReads) {
  TempFolder temp;
  const ChildResult made = run_program({LAUNCHER_SAMPLE_GAME_SCRIPT, (temp / "game").string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  const ChildResult publish = run_program(
      {LAUNCHER_PUBLISH_PATH, (temp / "game").string(), (temp / "root/v1").string(), "--release",
       "7", "--critical", "common-client/system/l2.exe", "--frame-bytes", "65536"});
  ASSERT_EQ(publish.exit_code, 0) << publish.err;
  EXPECT_EQ(publish.err, "");
  EXPECT_TRUE(publish.out.starts_with("Published ")) << publish.out;
  // Success prints exactly one line, beginning with "Published ", and nothing on standard error.
  EXPECT_EQ(std::count(publish.out.begin(), publish.out.end(), '\n'), 1) << publish.out;

  const std::string text = read_file(temp / "root/v1/files.xml");
  const auto manifest = files_manifest::parse_files_manifest(text);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->release, "7");
  EXPECT_TRUE(manifest->files.at("common-client/system/l2.exe").critical);

  // Entries are counted by layer: "common", each realm by name, and each mod option as
  // group/option.
  std::map<std::string, int> per_layer;
  for (const auto& entry : manifest->files) {
    const auto kind = files_manifest::classify_manifest_path(entry.first);
    ASSERT_TRUE(kind) << kind.error();
    if (std::holds_alternative<files_manifest::Common>(*kind)) ++per_layer["common"];
    if (const auto* realm = std::get_if<files_manifest::RealmVariant>(&*kind)) {
      ++per_layer[realm->realm];
    }
    if (const auto* mod = std::get_if<files_manifest::ModOption>(&*kind)) {
      ++per_layer[mod->group + "/" + mod->option];
    }
  }
  // The sample must fill the common layer with at least 100 files and give every realm and option
  // listed below at least one file.
  EXPECT_GE(per_layer["common"], 100);
  for (const std::string layer : {"seasonal", "longterm", "localization/en", "localization/de",
                                  "effects/high", "effects/low", "ui/classic", "ui/modern"}) {
    EXPECT_GT(per_layer[layer], 0) << layer;
  }
  // The launcher never offers the localization folders for customisation.
  EXPECT_EQ(files_manifest::build_modification_catalogue(manifest->files),
            (files_manifest::ModificationCatalogue{{"effects", {"high", "low"}},
                                                   {"ui", {"classic", "modern"}}}));
  for (const std::string realm : {"seasonal", "longterm"}) {
    // For each realm, with effects/low and ui/modern chosen, system/server.ini must resolve to
    // that realm's variant and system/ui/layout.xml to the modern ui option, both keyed by paths
    // relative to common-client.
    const auto desired = files_manifest::build_desired_files(
        *manifest, realm, {{"effects", "low"}, {"ui", "modern"}});
    ASSERT_TRUE(desired) << desired.error();
    EXPECT_EQ(desired->at("system/server.ini").path,
              "common-client/system/" + realm + "/server.ini");
    EXPECT_EQ(desired->at("system/ui/layout.xml").path,
              "common-client/system/mods/ui/modern/ui/layout.xml");
  }

  // The sample is the same on every run.
  ASSERT_EQ(run_program({LAUNCHER_SAMPLE_GAME_SCRIPT, (temp / "again").string()}).exit_code, 0);
  // A second run into another folder must give the same files, modes and bytes.
  EXPECT_EQ(folder_contents(temp / "again"), folder_contents(temp / "game"));

  // The stand-in client runs, as the launcher would start it, and says so in
  // a log of its own, once per start: its standard output is the launcher's.
  EXPECT_EQ(fs::status(temp / "game/common-client/system/l2.exe").permissions(),
            static_cast<fs::perms>(0755));
  // Each argument is a separate start, so the log must hold two lines in start order.
  for (const char* argument : {"-realm", "seasonal"}) {
    const ChildResult client =
        run_program({(temp / "game/common-client/system/l2.exe").string(), argument});
    EXPECT_EQ(client.exit_code, 0);
    EXPECT_EQ(client.out, "");
    EXPECT_EQ(client.err, "");
  }
  EXPECT_EQ(read_file(temp / "game/common-client/system/sample-client.log"),
            "Brackwater sample client started with: -realm\n"
            "Brackwater sample client started with: seasonal\n");
}

TEST(PublishGameTest, CommandLineMistakesEndWithCodeOne) {
  TempFolder temp;
  write_game(temp / "game", kGame);
  const std::string game = (temp / "game").string();
  const std::string out = (temp / "out").string();
  // Argument mistakes print the program's prefix, the reason and then the usage text. A missing
  // source prints the publisher's own error after the prefix, with no usage.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "launcher-publish: SOURCE and OUTPUT are needed\nusage: "},
      {{game, out, "--frame-bytes", "-1"},
       "launcher-publish: --frame-bytes takes a byte count, not -1\nusage: "},
      {{game, out, "--release"}, "launcher-publish: --release needs a value\nusage: "},
      {{game, out, "--verbose", "yes"}, "launcher-publish: unknown option --verbose\nusage: "},
      {{(temp / "missing").string(), out},
       "launcher-publish: Cannot read the source folder " + (temp / "missing").string()},
  };
  for (const auto& [arguments, error] : cases) {
    std::vector<std::string> command = {LAUNCHER_PUBLISH_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const ChildResult result = run_program(command);
    SCOPED_TRACE(::testing::PrintToString(arguments));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    // Only the start of standard error is compared, since the usage text and OS error wording
    // follow it.
    EXPECT_TRUE(result.err.starts_with(error)) << result.err;
    EXPECT_FALSE(fs::exists(temp / "out"));
  }
}

}  // namespace
}  // namespace launcher::testing
