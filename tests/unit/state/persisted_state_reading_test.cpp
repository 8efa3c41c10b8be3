/*
 * Tests reading the saved choices. Known members must survive unknown members of any size, depth
 * or surrogate spelling, as long as the whole file is JSON. Lone surrogate escapes read as the
 * replacement character, and a save followed by a reread keeps the choices. A file is read up to
 * 16 MiB. read_stored writes each text to a new temporary folder and reads it back. record_of_size
 * builds records of an exact byte length to probe that limit.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fakes/nested_text.hpp"
#include "fakes/replacement_character.hpp"
#include "fakes/temp_folder.hpp"
#include "state/persisted_state.hpp"

namespace launcher {
namespace {

using testing::TempFolder;
using testing::write_file;

constexpr std::size_t kMebibyte = 1024 * 1024;

// The choices every later-version file and size case must still yield.
const PersistedState kStored{.selected_realm = "longterm",
                             .install_dir = "/games/Client",
                             .modification_selections = {{"/games/Client", {{"effects", "low"}}}}};

using testing::nested_text;

// Each call writes to its own temporary folder, so no earlier case's file is read.
std::optional<PersistedState> read_stored(const std::string& text) {
  const TempFolder temp;
  write_file(temp / kPersistedStateFileName, text);
  return read_persisted_state(temp.path());
}

// A later version's file: the three members with others around them.
std::string written_by_a_later_version(const std::string& unknown_value) {
  // The unknown value sits before, between and after the known members, so skipping it is
  // exercised at each position.
  return "{\n  \"before\": " + unknown_value +
         ",\n  \"selectedRealm\": \"longterm\",\n  \"installDir\": \"/games/Client\",\n"
         "  \"between\": " +
         unknown_value +
         ",\n  \"modificationSelections\": {\n    \"/games/Client\": {\n"
         "      \"effects\": \"low\"\n    }\n  },\n  \"after\": " +
         unknown_value + "\n}";
}

TEST(ReadPersistedStateTest, KeepsTheChoicesWhateverAnUnknownMemberHolds) {
  // Numbers beyond double's range and deeply nested texts. One nested text repeats a selectedRealm
  // key inside the unknown value, and that inner key must not replace the stored realm.
  const std::vector<std::string> unknown_values = {
      "1e400",
      "-1e400",
      "[1e400, {\"limit\": 2e308}]",
      nested_text("[", "", "]", 10'000),
      nested_text("{\"k\": ", "1e400", "}", 10'000),
      nested_text("[{\"selectedRealm\": \"test\", \"k\":\n", "null", "}]", 5'000),
  };
  for (const std::string& value : unknown_values) {
    // Prints only the first 40 characters, because the nested values are tens of thousands of
    // characters long.
    EXPECT_EQ(read_stored(written_by_a_later_version(value)), kStored) << value.substr(0, 40);
  }
}

// A surrogate escape without its pair: a high one alone, a low one alone,
// a high one before an escape that is no low one.
TEST(ReadPersistedStateTest, AnUnknownMemberMaySpellALoneSurrogate) {
  // Escapes that never form a valid surrogate pair, in values and in an object key.
  const std::vector<std::string> unknown_values = {
      R"("\ud800")",
      R"("x\udc00y")",
      R"("\ud800\u0041")",
      R"(["\udbff", {"\udfff": "\ud800\ud800"}])",
  };
  for (const std::string& value : unknown_values) {
    EXPECT_EQ(read_stored(written_by_a_later_version(value)), kStored) << value;
  }
  // ... and so may an unknown key, whatever its value.
  for (const std::string& member :
       {std::string(R"("\ud800": 1,)"), std::string(R"("note\udc00": "\ud800",)"),
        std::string(R"("selectedRealm\ud800": "test",)")}) {
    // Inserting at index 1 puts the member right after the opening brace. A key made of
    // selectedRealm plus a surrogate must not count as selectedRealm.
    std::string text = written_by_a_later_version("null");
    text.insert(1, member);
    EXPECT_EQ(read_stored(text), kStored) << member;
  }
}

// A record with known members and the state it must read as.
struct KnownMemberCase {
  std::string name;
  std::string text;
  PersistedState expected;
};

using testing::kReplacement;

TEST(ReadPersistedStateTest, ALoneSurrogateInTheRecordReadsAsTheReplacementCharacter) {
  const std::vector<KnownMemberCase> cases = {
      {"realm",
       R"({"selectedRealm": "long\ud800term"})",
       {.selected_realm = "long" + kReplacement + "term",
        .install_dir = {},
        .modification_selections = {}}},
      {"folder",
       R"({"installDir": "/games/\udc00"})",
       {.selected_realm = {},
        .install_dir = "/games/" + kReplacement,
        .modification_selections = {}}},
      {"array_form",
       R"(["\ud800", "/g\udbff\u0041"])",
       {.selected_realm = kReplacement,
        .install_dir = "/g" + kReplacement + "A",
        .modification_selections = {}}},
      {"folder_key_group_and_option",
       R"({"modificationSelections": {"/games/\ud800\u0041": {"fx\udc00": "lo\ud800\udbffw"}}})",
       {.selected_realm = {},
        .install_dir = {},
        .modification_selections = {{"/games/" + kReplacement + "A",
                                     {{"fx" + kReplacement,
                                       "lo" + kReplacement + kReplacement + "w"}}}}}},
      // One replacement character for each: two folders that differ only
      // there are one key, and the last one counts, as for any key given twice.
      {"two_folder_keys_become_one",
       R"({"modificationSelections": {"/g\ud800": {"fx": "a"}, "/g\ud801": {"fx": "b"}}})",
       {.selected_realm = {},
        .install_dir = {},
        .modification_selections = {{"/g" + kReplacement, {{"fx", "b"}}}}}},
      // A pair is one character, as ever.
      {"a_pair",
       R"({"installDir": "/games/\ud83d\ude00"})",
       {.selected_realm = {},
        .install_dir = "/games/\xF0\x9F\x98\x80",
        .modification_selections = {}}},
  };
  for (const KnownMemberCase& c : cases) {
    EXPECT_EQ(read_stored(c.text), c.expected) << c.name;
  }
}

// The next save writes what was read; reading that gives the same choices.
TEST(ReadPersistedStateTest, WhatALoneSurrogateReadsAsIsWhatTheNextSaveWrites) {
  // Lone surrogates in known and unknown members, parsed directly from text without a file.
  const auto first = parse_persisted_state(
      R"({"selectedRealm": "s\ud800", "installDir": "/games/\udc00x", "note\ud800": "\udbff",)"
      R"( "modificationSelections": {"/games/\udc00x": {"\ud800g": "o\udbff\u0041"},)"
      R"( "/other\ud800": {}}})");
  ASSERT_TRUE(first) << first.error();
  LauncherState state;
  state.selected_realm = first->selected_realm.value_or("");
  state.install_dir = std::filesystem::path(first->install_dir.value_or(""));
  state.modification_selections = first->modification_selections;
  // Looks up the current folder's selection by install_dir_key of the folder just read. at throws
  // if that key is missing.
  state.modifications = first->modification_selections.at(install_dir_key(*state.install_dir));

  const std::string written = persisted_state_text(state);

  // The replacement character itself, not an escape of anything.
  EXPECT_EQ(written.find("\\u"), std::string::npos) << written;
  EXPECT_NE(written.find("/games/" + kReplacement + "x"), std::string::npos) << written;
  // Parsing the saved text gives the same choices as the first read, including the empty selection
  // of the other folder.
  EXPECT_EQ(parse_persisted_state(written), first);
}

TEST(ReadPersistedStateTest, AnUnknownMemberMustStillBeJson) {
  // A trailing comma, 10,000 unclosed brackets, and a nested text with an extra ] appended. Each
  // makes the file invalid, so nothing is read.
  for (const std::string& value : {std::string("[1e400,]"), std::string(10'000, '['),
                                   nested_text("[", "1e400", "]", 10'000) + "]"}) {
    EXPECT_EQ(read_stored(written_by_a_later_version(value)), std::nullopt) << value.substr(0, 40);
  }
}

// A record of exactly `size` bytes: `open`, as many `entry` texts as fit,
// `close` and the current folder's selection, padded with spaces.
std::string record_of_size(const std::size_t size, const std::string& open,
                           const std::function<std::string(std::size_t)>& entry,
                           const std::string& close) {
  // Opens the record with the realm, the folder and an open selections object, then the open text.
  std::string text =
      R"({"selectedRealm":"longterm","installDir":"/games/Client","modificationSelections":{)" +
      open;
  // The closing part is counted against size in the loop, so entries can never crowd it out.
  const std::string last = close + R"("/games/Client":{"effects":"low"}}})";
  text.reserve(size);
  // Runs only when entry is set. It stops before the first entry that would leave no room for
  // last, so text plus last never exceeds size.
  for (std::size_t i = 0; entry; ++i) {
    const std::string next = entry(i);
    if (text.size() + next.size() + last.size() > size) break;
    text += next;
  }
  text += last;
  // Spaces fill the rest exactly. With no entry, the record is just the fixed parts plus padding.
  text.append(size - text.size(), ' ');
  return text;
}

// Exactly 16 MiB is read and one byte more is refused, both with whitespace padding and with many
// folder members. A single 8 MiB folder key with many groups is still read at 16 MiB.
TEST(ReadPersistedStateTest, ReadsAtMostSixteenMebibytes) {
  struct Case {
    const char* name;
    std::size_t size;
    std::string open;
    std::function<std::string(std::size_t)> entry;
    std::string close;
    bool kept;
  };
  // Tens of thousands of members in one object, with options long enough
  // that the test stays quick.
  const std::string option(400, 'o');
  // Each folder entry is about 450 bytes with its 400-byte option, so some 37,000 fit in 16 MiB.
  const auto folder = [&option](const std::size_t i) {
    return "\"/games/" + std::to_string(i) + "\":{\"effects\":\"low\",\"interface\":\"" + option +
           "\"},";
  };
  const auto group = [&option](const std::size_t i) {
    return "\"g" + std::to_string(i) + "\":\"" + option + "\",";
  };
  // One folder key of 8 MiB, so half the file is a single string.
  const std::string long_folder = "\"/" + std::string(8 * kMebibyte, 'k') + "\":{";
  const std::vector<Case> cases = {
      {"white space at the limit", 16 * kMebibyte, "", {}, "", true},
      {"white space past the limit", 16 * kMebibyte + 1, "", {}, "", false},
      {"many folders at the limit", 16 * kMebibyte, "", folder, "", true},
      {"many folders past the limit", 16 * kMebibyte + 1, "", folder, "", false},
      {"many groups of one long folder key", 16 * kMebibyte, long_folder, group, "\"g\":\"o\"},",
       true},
  };
  for (const Case& c : cases) {
    const std::string text = record_of_size(c.size, c.open, c.entry, c.close);
    // The built text must have exactly the intended size, or the boundary cases would test
    // nothing.
    ASSERT_EQ(text.size(), c.size) << c.name;
    const auto read = read_stored(text);
    ASSERT_EQ(read.has_value(), c.kept) << c.name;
    // A refused file leaves nothing more to compare.
    if (!read) continue;
    EXPECT_EQ(read->selected_realm, kStored.selected_realm) << c.name;
    EXPECT_EQ(read->install_dir, kStored.install_dir) << c.name;
    // Compares only the current folder's selection, because the padding folders are read as well.
    EXPECT_EQ(read->modification_selections.at("/games/Client"),
              kStored.modification_selections.at("/games/Client"))
        << c.name;
  }
}

}  // namespace
}  // namespace launcher
