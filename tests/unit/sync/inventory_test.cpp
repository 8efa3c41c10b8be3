/*
 * Tests where a game folder's inventory lives, and how it is written and read. The file is named
 * by the SHA-256 hex of the folder path, under named-updater. Writes produce one compact JSON form
 * and replace the file through a temporary file and a rename. Reads turn damaged or unexpected
 * text into an empty inventory without touching the file. load_inventory also reports whether the
 * text was exactly the writer's form.
 */
#include "sync/inventory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/temp_folder.hpp"
#include "support/sha256.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Hashes as long as a SHA-256 hex digest. Other cases store "h" and it reads back too, so reading
// does not check the length.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

class InventoryTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  const fs::path app_data_ = temp_ / "data";
  // Never created by most tests: inventory_path and write_inventory work from the path text alone.
  const fs::path game_ = temp_ / "games" / "Client";
};

TEST_F(InventoryTest, PathIsTheDigestOfTheFolderKey) {
  // The folder path is hashed as given, with no canonical form taken here.
  EXPECT_EQ(inventory_path("/data", "/games/Client"),
            fs::path("/data/named-updater") / (sha256_hex("/games/Client") + ".json"));
}

TEST_F(InventoryTest, FoldersDifferingInCaseHaveTwoInventories) {
  // Linux file systems tell these folders apart; sharing one inventory would
  // make a check trust the other folder's records.
  EXPECT_NE(inventory_path(app_data_, "/games/Client"), inventory_path(app_data_, "/games/client"));
  // Folder names that are not UTF-8 must not collapse into one text either.
  EXPECT_NE(inventory_path(app_data_, "/games/\xff"), inventory_path(app_data_, "/games/\xfe"));
  // A byte that is not UTF-8 must not be swapped for the replacement character U+FFFD before
  // hashing. Otherwise it would share a file with a folder really named with that character.
  EXPECT_NE(inventory_path(app_data_, "/games/\xff"),
            inventory_path(app_data_, "/games/\xef\xbf\xbd"));
}

TEST_F(InventoryTest, FormsOfOneFolderShareOneInventoryOnceCanonical) {
  fs::create_directories(game_);
  fs::create_directory_symlink(game_, temp_ / "link");
  // The link, the dotted form and the trailing separator share one inventory only after
  // fs::canonical. inventory_path does not resolve them itself.
  const auto direct = inventory_path(app_data_, fs::canonical(game_));
  EXPECT_EQ(inventory_path(app_data_, fs::canonical(temp_ / "link")), direct);
  EXPECT_EQ(inventory_path(app_data_, fs::canonical(temp_ / "games" / "." / "Client" / "")),
            direct);
}

TEST_F(InventoryTest, WrittenInventoryReadsBackAndHasTheExactForm) {
  const std::string accented_key = "system/\xC3\xA9t\xC3\xA9.dat";   // "system/été.dat"
  const std::string accented_path = "system/\xC3\x89t\xC3\xA9.dat";  // "system/Été.dat"
  const InstalledState inventory{
      .files = {{accented_key, {accented_path, kHashA}},
                {R"(system/a "q".ini)", {R"(system/A "q".ini)", kHashB}}}};
  ASSERT_TRUE(write_inventory(app_data_, game_, inventory));
  // Keys are written in byte order: "system/a" comes first because 'a' is below 0xC3, the first
  // byte of é. A quote is escaped with a backslash, non-ASCII bytes are written raw, and there is
  // no white space.
  EXPECT_EQ(read_file(inventory_path(app_data_, game_)),
            R"({"files":{"system/a \"q\".ini":{"path":"system/A \"q\".ini","hash":")" + kHashB +
                R"("},")" + accented_key + R"(":{"path":")" + accented_path + R"(","hash":")" +
                kHashA + R"("}}})");
  EXPECT_EQ(read_inventory(app_data_, game_), inventory);

  // An empty inventory is still written as a file, with an empty files object, rather than
  // removed.
  ASSERT_TRUE(write_inventory(app_data_, game_, InstalledState{}));
  EXPECT_EQ(read_file(inventory_path(app_data_, game_)), R"({"files":{}})");
  EXPECT_EQ(read_inventory(app_data_, game_), InstalledState{});
  // The temporary file is gone after the rename.
  EXPECT_EQ(std::distance(fs::directory_iterator(app_data_ / "named-updater"), {}), 1);
}

struct StoredCase {
  std::string name;
  std::string text;
  std::size_t entries;  // 0: read as an empty inventory
};

TEST_F(InventoryTest, DamagedFilesReadAsEmpty) {
  const std::string entry = R"({"path":"A","hash":")" + kHashA + R"("})";
  // Reading accepts extra members, surrounding white space and the positional array form
  // [{key:[path,hash]}]. A repeated files or path member, a missing or mistyped field, a second
  // top-level value, or bytes that are not UTF-8 make the whole file read as empty, never partly.
  const std::vector<StoredCase> cases = {
      {"valid", R"({"files":{"a":)" + entry + "}}", 1},
      {"extra members are ignored",
       R"({"version":2,"files":{"a":{"size":1,"path":"A","hash":"h","x":[]}}})", 1},
      {"positional form", R"([{"a":["A",")" + kHashA + R"("]}])", 1},
      {"white space around",
       " \n" + std::string(R"({"files":{"a":)") + entry + R"(,"b":)" + entry + "}}\n", 2},
      {"no files member", "{}", 0},
      {"empty file", "", 0},
      {"second top-level value", R"({"files":{}}{"files":{}})", 0},
      {"entry without hash", R"({"files":{"a":{"path":"A"}}})", 0},
      {"files twice", R"({"files":{},"files":{}})", 0},
      {"path twice", R"({"files":{"a":{"path":"A","path":"B","hash":"h"}}})", 0},
      {"hash not a string", R"({"files":{"a":{"path":"A","hash":1}}})", 0},
      {"files an array", R"({"files":[]})", 0},
      {"short positional entry", R"({"files":{"a":["A"]}})", 0},
      {"not JSON", "files", 0},
      {"not UTF-8", "{\"files\":{\"\xFF\":" + entry + "}}", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(app_data_ / "named-updater");
    write_file(inventory_path(app_data_, game_), c.text);
    EXPECT_EQ(read_inventory(app_data_, game_).files.size(), c.entries);
    // Reading leaves the file as it was.
    EXPECT_EQ(read_file(inventory_path(app_data_, game_)), c.text);
  }
}

// The form the launcher writes is read by a reader of its own; the form and
// everything a step away from it must come out as the general reader and the
// whole-text comparison have it.
TEST_F(InventoryTest, TheWrittenFormAndItsNearMissesReadAsTheGeneralReaderHasThem) {
  const auto entry = [](std::string_view path) {
    return R"({"path":")" + std::string(path) + R"(","hash":")" + kHashA + R"("})";
  };
  // Each near miss differs from the written form in one way: order, escaping, repetition, trailing
  // bytes, truncation or encoding.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"written form", R"({"files":{"a":)" + entry("A") + R"(,"b":)" + entry("B") + "}}"},
      {"written form, empty", R"({"files":{}})"},
      {"escaped quote, as written", R"({"files":{"a\"":)" + entry(R"(A\")") + "}}"},
      {"escape the writer does not use", R"({"files":{"\u0061":)" + entry("A") + "}}"},
      {"keys descending", R"({"files":{"b":)" + entry("B") + R"(,"a":)" + entry("A") + "}}"},
      {"key repeated", R"({"files":{"a":)" + entry("A") + R"(,"a":)" + entry("B") + "}}"},
      {"hash before path", R"({"files":{"a":{"hash":")" + kHashA + R"(","path":"A"}}})"},
      {"line break after", R"({"files":{"a":)" + entry("A") + "}}\n"},
      {"garbage after", R"({"files":{"a":)" + entry("A") + "}}x"},
      {"cut short", R"({"files":{"a":)" + entry("A")},
      {"raw control character", "{\"files\":{\"a\x01\":" + entry("A") + "}}"},
      {"not UTF-8", "{\"files\":{\"\xFF\":" + entry("A") + "}}"},
  };
  fs::create_directories(app_data_ / "named-updater");
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    write_file(inventory_path(app_data_, game_), text);
    const StoredInventory loaded = load_inventory(app_data_, game_);
    // parse_inventory is the general reader. A text it refuses counts as an empty inventory, which
    // is what load_inventory must then return.
    const InstalledState general = parse_inventory(text).value_or(InstalledState{});
    EXPECT_EQ(loaded.inventory, general);
    // exact holds only when the general reader accepts the text and writing the result reproduces
    // it byte for byte. "keys descending" parses, for example, but writes back in the other order
    // and so is not exact.
    EXPECT_EQ(loaded.exact, parse_inventory(text) && inventory_text(general) == text);
  }
}

TEST_F(InventoryTest, ExtraMembersAreDroppedByTheNextWrite) {
  fs::create_directories(app_data_ / "named-updater");
  write_file(inventory_path(app_data_, game_),
             R"({"v":1,"files":{"a":{"path":"A","hash":"h","x":2}}})");
  // Only path and hash survive a read, so writing the read result drops v and x.
  ASSERT_TRUE(write_inventory(app_data_, game_, read_inventory(app_data_, game_)));
  EXPECT_EQ(read_file(inventory_path(app_data_, game_)),
            R"({"files":{"a":{"path":"A","hash":"h"}}})");
}

TEST_F(InventoryTest, MissingFolderOrFileReadsAsEmpty) {
  EXPECT_EQ(read_inventory(app_data_, game_), InstalledState{});
  // A folder at the file's path reads as empty instead of failing the read.
  fs::create_directories(inventory_path(app_data_, game_));  // a folder in the file's place
  EXPECT_EQ(read_inventory(app_data_, game_), InstalledState{});
}

TEST_F(InventoryTest, AWriteThatCannotMakeTheFolderChangesNothing) {
  fs::create_directories(app_data_);
  // A file where named-updater must be makes the folder creation fail. The system's text is
  // returned and the file is left as it was.
  write_file(app_data_ / "named-updater", "a file where the folder must be");
  const auto written = write_inventory(app_data_, game_, InstalledState{});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Not a directory (os error 20)");
  EXPECT_EQ(read_file(app_data_ / "named-updater"), "a file where the folder must be");
}

TEST_F(InventoryTest, AFailedWriteKeepsThePreviousInventory) {
  const InstalledState first{.files = {{"a", {"A", kHashA}}}};
  ASSERT_TRUE(write_inventory(app_data_, game_, first));
  // A folder at another inventory's name makes that write's rename fail; the
  // temporary file goes and nothing else changes.
  const fs::path other_game = temp_ / "Other";
  // The subfolder makes the other inventory's name a non-empty folder, so renaming the temporary
  // file onto it fails.
  fs::create_directories(inventory_path(app_data_, other_game) / "occupied");
  const auto written = write_inventory(app_data_, other_game, first);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_inventory(app_data_, game_), first);
  // Two entries remain, the first inventory and the occupied folder, so the failed write left no
  // temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(app_data_ / "named-updater"), {}), 2);
}

}  // namespace
}  // namespace launcher
