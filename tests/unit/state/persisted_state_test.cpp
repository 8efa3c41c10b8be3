/*
 * Tests the launcher's persisted state: how a game folder becomes a map key, which folders may be
 * stored, the exact JSON text written, what the parser accepts, and how saving and reading the
 * state file behave on disk. Table and parameterized cases compare results against literal values.
 * state_in builds the LauncherState a writer is given, and record builds the PersistedState a
 * parse or read should give back. Save tests capture the whole temporary tree before and after, to
 * show that a refused save writes nothing. One test forks a child under a file-size limit to show
 * that an interrupted write leaves the old file whole.
 */
#include "state/persisted_state.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/replacement_character.hpp"
#include "fakes/temp_folder.hpp"

namespace launcher {

// Readable failure output for the table tests below.
void PrintTo(const PersistedState& state, std::ostream* out) {
  *out << "realm=" << state.selected_realm.value_or("<none>")
       << " folder=" << state.install_dir.value_or("<none>") << " selections={";
  // Each folder's group=option pairs are printed inside braces, each ended by ';', so a folder
  // with no selections shows as folder:{} and stays visible in a failure message.
  for (const auto& [folder, groups] : state.modification_selections) {
    *out << folder << ":{";
    for (const auto& [group, option] : groups) *out << group << "=" << option << ";";
    *out << "}";
  }
  *out << "}";
}

namespace {

using testing::kReplacement;
using testing::names_in;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Only the folder, the current modifications and the stored selections are set; every other field
// keeps its default, which the expected texts below show written as the realm "seasonal".
LauncherState state_in(const std::optional<std::filesystem::path>& folder,
                       ModificationMap modifications = {}, ModificationSelections stored = {}) {
  LauncherState state;
  state.install_dir = folder;
  state.modifications = std::move(modifications);
  state.modification_selections = std::move(stored);
  return state;
}

// ---- install_dir_key

struct KeyPairCase {
  std::string first;
  std::string second;
  // Chooses the comparison rule: with FolderCase::ignored ASCII capitals are lowered, and with
  // significant the text is kept as given.
  FolderCase folder_case;
  // Whether the two paths must give equal keys.
  bool same_key;
};

// Only ASCII capitals fold, so a trailing separator, a change of slash direction or a difference
// in non-ASCII bytes still gives two keys, and nothing folds at all where case is significant.
TEST(InstallDirKeyTest, FoldsOnlyAsciiCapitalsAndOnlyWhereCaseIsIgnored) {
  const std::vector<KeyPairCase> cases = {
      {"C:\\Games\\Client", "c:\\games\\client", FolderCase::ignored, true},
      {"C:\\GAMES\\CLIENT", "c:\\Games\\cLIENT", FolderCase::ignored, true},
      {"C:\\Games\\Client", "C:\\Games\\Client\\", FolderCase::ignored, false},
      {"C:\\Games\\Client", "C:/Games/Client", FolderCase::ignored, false},
      {"D:\\\xC3\x89t\xC3\xA9", "d:\\\xC3\xA9t\xC3\xA9", FolderCase::ignored, false},
      {"C:\\Games\\Client", "c:\\games\\client", FolderCase::significant, false},
      {"/games/Client", "/games/client", FolderCase::significant, false},
      {"/games/Client", "/games/Client", FolderCase::significant, true},
  };
  // EXPECT rather than ASSERT, so every failing pair is reported in one run, each with both paths
  // and the rule used.
  for (const KeyPairCase& c : cases) {
    const bool same =
        install_dir_key(c.first, c.folder_case) == install_dir_key(c.second, c.folder_case);
    EXPECT_EQ(same, c.same_key) << c.first << " / " << c.second
                                << " ignored=" << (c.folder_case == FolderCase::ignored);
  }
}

// The key is the path text with ASCII letters lowered and nothing else changed: the trailing
// backslash and the non-ASCII bytes stay as they are.
TEST(InstallDirKeyTest, KeysAreThePathTextItself) {
  // The literal is split after the escape because a hex escape would also swallow the following
  // 'C', which is a hex digit, and form one wrong character.
  EXPECT_EQ(install_dir_key("C:\\Games\\\xC3\x89"
                            "Client\\",
                            FolderCase::ignored),
            "c:\\games\\\xC3\x89"
            "client\\");
  // With case significant the key is the input text, byte for byte.
  EXPECT_EQ(install_dir_key("C:\\Games\\Client\\", FolderCase::significant), "C:\\Games\\Client\\");
}

// The one-argument overload applies this system's rule; these expectations are for the POSIX
// build, where case is significant.
TEST(InstallDirKeyTest, PathsUseTheRuleOfThisSystem) {
  EXPECT_EQ(install_dir_key(std::filesystem::path("/games/Client")), "/games/Client");
  EXPECT_NE(install_dir_key(std::filesystem::path("/games/Client")),
            install_dir_key(std::filesystem::path("/games/client")));
  // A byte that is not valid UTF-8 becomes kReplacement in the key, so keys are always valid text
  // and can be written to JSON.
  EXPECT_EQ(install_dir_key(std::filesystem::path("/games/\xFF")),
            "/games/" + std::string(kReplacement));
}

// ---- storable_install_dir

// A folder is stored only where launcher-state.json gives back that very
// folder; every other one is refused with the same sentence.
TEST(StorableInstallDirTest, AStoredFolderReadsBackAsItselfAndNoOtherIsStored) {
  // Valid UTF-8 of any kind is storable, including quotes, backslashes, tabs and the empty path; a
  // stray, cut-off, overlong, surrogate or out-of-range sequence is refused.
  const struct {
    std::string path;
    bool storable;
  } cases[] = {
      {"/games/Client", true},
      {"/spiele/J\xC3\xA4ger", true},
      {"/games/\xF0\x9F\x8E\xAE \"quoted\" \\ \t", true},
      {"", true},
      {"/games/Spiel-\xFF", false},
      {"/games/Spiel-\xC3", false},
      {"/games/\xFF/Brackwater", false},
      {"/games/\xC0\xAF", false},          // an overlong form of "/"
      {"/games/\xED\xA0\x80", false},      // a surrogate's code point
      {"/games/\xF4\x90\x80\x80", false},  // beyond U+10FFFF
  };
  // Cases run in order and the first ASSERT failure ends the test, so a broken case hides the ones
  // after it.
  for (const auto& c : cases) {
    // Prints the path with escapes, so a failure names its case even when the bytes are not
    // printable.
    SCOPED_TRACE(::testing::PrintToString(c.path));
    const std::filesystem::path folder(c.path);
    const auto storable = storable_install_dir(folder);
    // ASSERT keeps the lines below from reading error() on a success or the value of a failure.
    ASSERT_EQ(storable.has_value(), c.storable);
    if (!storable) {
      // Every refused path gets this one sentence, whatever byte is wrong.
      EXPECT_EQ(storable.error(),
                "The game folder's name, or the name of a folder it is in, is not valid UTF-8 "
                "text; rename it or choose another folder.");
      continue;
    }
    // Storable means a round trip: writing a state with this folder and parsing it back must give
    // the same path text as installDir and as a selections key.
    const auto read = parse_persisted_state(persisted_state_text(state_in(folder)));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->install_dir, c.path);
    // The current folder is written as a selections key even though it has no modifications,
    // because the writer always records the current folder's entry.
    EXPECT_TRUE(read->modification_selections.contains(c.path));
  }
}

// ---- persisted_state_text

struct TextCase {
  std::string name;
  LauncherState state;
  std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* out) {
  *out << c.name;
}

// Each TextCase runs as its own test, named after its case.
class PersistedStateText : public ::testing::TestWithParam<TextCase> {};

TEST_P(PersistedStateText, IsTheExactFileText) {
  // The comparison is byte for byte, so two-space indentation, key order, the null for a missing
  // folder and the missing newline at the end are all part of the contract.
  EXPECT_EQ(persisted_state_text(GetParam().state), GetParam().expected);
}

// The cases show that the current folder's entry is built from modifications and replaces whatever
// was stored for it; with no folder, modifications are ignored and stored entries are kept;
// folders and group names are written in byte order, capitals first; quotes and backslashes are
// escaped; invalid UTF-8 in the folder becomes one replacement character per bad byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, PersistedStateText,
    ::testing::Values(
        TextCase{"current_folder_with_a_selection", state_in("/games/Client", {{"effects", "low"}}),
                 "{\n  \"selectedRealm\": \"seasonal\",\n  \"installDir\": \"/games/Client\",\n"
                 "  \"modificationSelections\": {\n    \"/games/Client\": {\n"
                 "      \"effects\": \"low\"\n    }\n  }\n}"},
        TextCase{"no_folder_keeps_other_folders",
                 state_in(std::nullopt, {{"ignored", "x"}},
                          {{"/games/Other", {{"textures", "high"}, {"audio", "off"}}}}),
                 R"({
  "selectedRealm": "seasonal",
  "installDir": null,
  "modificationSelections": {
    "/games/Other": {
      "audio": "off",
      "textures": "high"
    }
  }
})"},
        TextCase{"nothing_stored", state_in(std::nullopt),
                 R"({
  "selectedRealm": "seasonal",
  "installDir": null,
  "modificationSelections": {}
})"},
        TextCase{"folder_without_selection_replaces_what_was_stored_for_it",
                 state_in("/games/Client", {},
                          {{"/games/Client", {{"effects", "high"}}},
                           {"/games/Another", {{"effects", "low"}}}}),
                 R"({
  "selectedRealm": "seasonal",
  "installDir": "/games/Client",
  "modificationSelections": {
    "/games/Another": {
      "effects": "low"
    },
    "/games/Client": {}
  }
})"},
        TextCase{
            "folders_differing_in_case_are_two_entries",
            state_in("/games/client", {{"b", "2"}, {"B", "1"}}, {{"/games/Client", {{"a", "1"}}}}),
            R"({
  "selectedRealm": "seasonal",
  "installDir": "/games/client",
  "modificationSelections": {
    "/games/Client": {
      "a": "1"
    },
    "/games/client": {
      "B": "1",
      "b": "2"
    }
  }
})"},
        TextCase{"backslashes_are_doubled", state_in("C:\\Games\\Client", {{"fx", "a\"b"}}),
                 R"({
  "selectedRealm": "seasonal",
  "installDir": "C:\\Games\\Client",
  "modificationSelections": {
    "C:\\Games\\Client": {
      "fx": "a\"b"
    }
  }
})"},
        TextCase{"invalid_utf8_in_the_folder_becomes_replacement_characters",
                 state_in(std::filesystem::path("/games/\xFF\xC3"), {{"fx", "on"}}),
                 "{\n  \"selectedRealm\": \"seasonal\",\n  \"installDir\": \"/games/" +
                     std::string(kReplacement) + std::string(kReplacement) +
                     "\",\n  \"modificationSelections\": {\n    \"/games/" +
                     std::string(kReplacement) + std::string(kReplacement) +
                     "\": {\n      \"fx\": \"on\"\n    }\n  }\n}"}),
    [](const ::testing::TestParamInfo<TextCase>& param_info) { return param_info.param.name; });

// ---- parse_persisted_state

struct ParseCase {
  std::string name;
  std::string text;
  // An empty optional means the text must be refused.
  std::optional<PersistedState> expected;  // nothing: unreadable
};

void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << c.name;
}

class ParsePersistedState : public ::testing::TestWithParam<ParseCase> {};

// The suite pins down which shapes are accepted and which are refused, with no partial result for
// a bad file.
TEST_P(ParsePersistedState, ReadsOnlyWellFormedRecords) {
  const auto parsed = parse_persisted_state(GetParam().text);
  if (!GetParam().expected) {
    // The message is built only when the assertion fails, which is when parsed holds a value, so
    // dereferencing it is valid there.
    ASSERT_FALSE(parsed) << ::testing::PrintToString(*parsed);
    // A refusal must carry a reason.
    EXPECT_FALSE(parsed.error().empty());
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, *GetParam().expected);
}

// Fields are given in PersistedState's order: realm, folder, selections.
PersistedState record(std::optional<std::string> realm, std::optional<std::string> folder,
                      ModificationSelections selections = {}) {
  return {std::move(realm), std::move(folder), std::move(selections)};
}

// An empty optional, named so that refused cases read plainly in the table.
const std::optional<PersistedState> kUnreadable;

// Accepted: an object whose three keys are optional, with null the same as absent; an array of up
// to three items read as realm, folder, selections; unknown keys with any content, even repeated.
// Refused: a known key given twice, a wrong type anywhere, invalid UTF-8 anywhere, extra text or a
// second value, empty text, and a bare string or null. A repeated folder or group inside the
// selections keeps the last one, so "/g" ends with only fx=off.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParsePersistedState,
    ::testing::Values(
        ParseCase{"object",
                  R"({"selectedRealm":"longterm","installDir":"/games/Client",)"
                  R"("modificationSelections":{"/games/Client":{"effects":"low"}}})",
                  record("longterm", "/games/Client", {{"/games/Client", {{"effects", "low"}}}})},
        ParseCase{"empty_object", "{}", record({}, {})},
        ParseCase{"nulls_are_not_given", R"({"selectedRealm":null,"installDir":null})",
                  record({}, {})},
        ParseCase{"white_space_around", " \r\n\t{ \"selectedRealm\" : \"test\" }\n\t ",
                  record("test", {})},
        ParseCase{
            "array_of_three",
            R"(["seasonal","/games/Client",{"/games/Client":{"fx":"on"},"/x":{}}])",
            record("seasonal", "/games/Client", {{"/games/Client", {{"fx", "on"}}}, {"/x", {}}})},
        ParseCase{"array_with_only_a_realm", R"(["longterm"])", record("longterm", {})},
        ParseCase{"array_of_two", R"([null,"/games/Client"])", record({}, "/games/Client")},
        ParseCase{"empty_array", "[]", record({}, {})},
        ParseCase{"array_of_four", R"(["seasonal","/g",{},null])", kUnreadable},
        ParseCase{"array_with_null_selections", R"(["seasonal","/g",null])", kUnreadable},
        ParseCase{"realm_not_a_string", R"({"selectedRealm":7})", kUnreadable},
        ParseCase{"folder_not_a_string", R"({"installDir":["/g"]})", kUnreadable},
        ParseCase{"array_realm_not_a_string", R"([true])", kUnreadable},
        ParseCase{"selections_null", R"({"modificationSelections":null})", kUnreadable},
        ParseCase{"selections_an_array", R"({"modificationSelections":[]})", kUnreadable},
        ParseCase{"folder_selection_null", R"({"modificationSelections":{"/g":null}})",
                  kUnreadable},
        ParseCase{"option_a_number", R"({"modificationSelections":{"/g":{"fx":1}}})", kUnreadable},
        ParseCase{"option_null", R"({"modificationSelections":{"/g":{"fx":null}}})", kUnreadable},
        ParseCase{"unknown_keys_are_skipped_whatever_they_hold",
                  R"({"window":{"x":1,"x":[null,{"y":false}]},"selectedRealm":"test",)"
                  R"("window":-2.5e3,"modificationSelections":{}})",
                  record("test", {})},
        ParseCase{"record_keys_repeated_inside_an_unknown_key",
                  R"({"extra":{"selectedRealm":1,"selectedRealm":2},"installDir":"/g"})",
                  record({}, "/g")},
        ParseCase{"realm_twice", R"({"selectedRealm":"a","selectedRealm":"a"})", kUnreadable},
        ParseCase{"folder_twice", R"({"installDir":null,"installDir":"/g"})", kUnreadable},
        ParseCase{"selections_twice",
                  R"({"modificationSelections":{},"modificationSelections":{}})", kUnreadable},
        ParseCase{
            "folder_entry_twice_keeps_the_last",
            R"({"modificationSelections":{"/g":{"fx":"on","tx":"hi"},"/h":{},"/g":{"fx":"off"}}})",
            record({}, {}, {{"/g", {{"fx", "off"}}}, {"/h", {}}})},
        ParseCase{"group_twice_keeps_the_last",
                  R"({"modificationSelections":{"/g":{"fx":"on","fx":"off"}}})",
                  record({}, {}, {{"/g", {{"fx", "off"}}}})},
        ParseCase{"non_ascii_kept", "{\"installDir\":\"/spiele/J\xC3\xA4ger\"}",
                  record({}, "/spiele/J\xC3\xA4ger")},
        ParseCase{"invalid_utf8_in_a_value", "{\"installDir\":\"/games/\xFF\"}", kUnreadable},
        ParseCase{"invalid_utf8_in_an_unknown_key", "{\"x\xC3\":1}", kUnreadable},
        ParseCase{"text_after_the_value", R"({"selectedRealm":"a"} x)", kUnreadable},
        ParseCase{"second_value_after_the_first", "{}{}", kUnreadable},
        ParseCase{"empty_text", "", kUnreadable},
        ParseCase{"only_white_space", " \n ", kUnreadable},
        ParseCase{"a_string", R"("seasonal")", kUnreadable},
        ParseCase{"null", "null", kUnreadable}),
    [](const ::testing::TestParamInfo<ParseCase>& param_info) { return param_info.param.name; });

// A write cut short at any byte must never read as a shorter valid record.
TEST(ParsePersistedStateTest, AWrittenFileCutShortIsUnreadableAtEveryLength) {
  const std::string text =
      persisted_state_text(state_in("/games/Client", {{"effects", "low"}, {"textures", "high"}},
                                    {{"/games/Other", {{"audio", "off"}}}, {"/games/Empty", {}}}));
  // The whole text parses, so each failure below comes only from the cut.
  ASSERT_TRUE(parse_persisted_state(text));
  // Every proper prefix is tried, from the empty text up to one byte short.
  for (std::size_t length = 0; length < text.size(); ++length) {
    EXPECT_FALSE(parse_persisted_state(text.substr(0, length))) << "cut at " << length;
  }
}

// ---- save_persisted_state and read_persisted_state

// Every entry under `root` with the content of each file, to show that
// nothing was written.
std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
  // Maps each relative name to file content, or to "<folder>" for a folder, so an extra empty
  // folder also shows as a difference.
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // Relative names let two captures of the same root compare equal.
    const std::string name = entry.path().lexically_relative(root).string();
    tree[name] = entry.is_directory() ? "<folder>" : read_file(entry.path());
  }
  return tree;
}

TEST(SavePersistedStateTest, CreatesMissingFoldersAndReadsBackWhatItWrote) {
  const TempFolder temp;
  // Three levels that do not exist yet; the save must create them all.
  const std::filesystem::path app_data = temp / "share/deeper/test.launcher";
  LauncherState state =
      state_in("/games/Client", {{"effects", "low"}}, {{"/games/Other", {{"audio", "off"}}}});
  state.selected_realm = "longterm";

  const auto saved = save_persisted_state(app_data, state);

  ASSERT_TRUE(saved) << saved.error();
  // The current folder's choices are merged into the file only.
  EXPECT_FALSE(state.modification_selections.contains("/games/Client"));
  // The file holds exactly what persisted_state_text gives for the same state.
  EXPECT_EQ(read_file(app_data / kPersistedStateFileName), persisted_state_text(state));
  // Only the state file is left, with no temporary file beside it.
  EXPECT_EQ(names_in(app_data), std::vector<std::string>{std::string(kPersistedStateFileName)});
  // Reading back shows the merge: the current folder's entry from modifications plus the stored
  // entry for /games/Other.
  EXPECT_EQ(read_persisted_state(app_data), record("longterm", "/games/Client",
                                                   {{"/games/Client", {{"effects", "low"}}},
                                                    {"/games/Other", {{"audio", "off"}}}}));
}

// The second save has no folder and no stored selections, so /games/A's entry from the first file
// is gone: a save writes only what its state holds and does not merge with the old file.
TEST(SavePersistedStateTest, ReplacesAnEarlierFile) {
  const TempFolder temp;
  ASSERT_TRUE(save_persisted_state(temp.path(), state_in("/games/A", {{"fx", "on"}})));
  LauncherState later = state_in(std::nullopt);
  later.selected_realm = "test";

  ASSERT_TRUE(save_persisted_state(temp.path(), later));

  EXPECT_EQ(read_persisted_state(temp.path()), record("test", {}));
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{std::string(kPersistedStateFileName)});
}

// lay_out puts an obstacle under the root before the save; app_data is where the save is pointed.
struct BlockedSaveCase {
  std::string name;
  std::function<void(const std::filesystem::path& root)> lay_out;
  std::string app_data;  // relative to the root
};

void PrintTo(const BlockedSaveCase& c, std::ostream* out) {
  *out << c.name;
}

class SavePersistedStateBlocked : public ::testing::TestWithParam<BlockedSaveCase> {};

// The tree is captured after the obstacle is laid out, so any folder or temporary file left by the
// failed save shows as a difference.
TEST_P(SavePersistedStateBlocked, FailsWithTheReasonAndWritesNothing) {
  const TempFolder temp;
  GetParam().lay_out(temp.path());
  const auto before = tree_of(temp.path());

  const auto saved = save_persisted_state(temp / GetParam().app_data,
                                          state_in("/games/Client", {{"effects", "low"}}));

  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(tree_of(temp.path()), before);
}

// The app data folder is a file; a parent of it is a file; and a folder stands where the state
// file should go.
INSTANTIATE_TEST_SUITE_P(
    Cases, SavePersistedStateBlocked,
    ::testing::Values(
        BlockedSaveCase{
            "app_data_folder_is_a_file",
            [](const std::filesystem::path& root) { write_file(root / "data", "keep"); }, "data"},
        BlockedSaveCase{
            "a_parent_is_a_file",
            [](const std::filesystem::path& root) { write_file(root / "share", "keep"); },
            "share/test.launcher"},
        BlockedSaveCase{"state_file_is_a_folder",
                        [](const std::filesystem::path& root) {
                          // The file inside makes the state file's name a folder that is not
                          // empty.
                          write_file(root / "data" / kPersistedStateFileName / "inside", "keep");
                        },
                        "data"}),
    [](const ::testing::TestParamInfo<BlockedSaveCase>& param_info) {
      return param_info.param.name;
    });

// What the child that saves under a file-size limit reports back.
enum ChildOutcome : int { kSaveFailed = 10, kSaveFailedWithoutReason, kSaveSucceeded, kNoLimit };

// A child process saves under a file-size limit smaller than the new text; the parent checks that
// the save reported failure and the first file is unchanged.
TEST(SavePersistedStateTest, AnInterruptedWriteLeavesTheOldFileWhole) {
  const TempFolder temp;
  const std::filesystem::path app_data = temp / "data";
  // The first save runs in the parent, before any limit applies.
  ASSERT_TRUE(save_persisted_state(app_data, state_in("/games/Client", {{"effects", "low"}})));
  const std::string before = read_file(app_data / kPersistedStateFileName);
  LauncherState newer = state_in("/games/Elsewhere", {{"textures", "ultra"}});
  newer.selected_realm = "longterm";
  constexpr rlim_t kFileSizeLimit = 16;
  // Ensures the new text cannot fit under the limit, so the child's save cannot succeed.
  ASSERT_GT(persisted_state_text(newer).size(), kFileSizeLimit);

  // fork keeps the limit and the ignored signal inside the child only.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Past the limit the write fails with EFBIG instead of killing the child.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{.rlim_cur = kFileSizeLimit, .rlim_max = kFileSizeLimit};
    // A failed setrlimit exits with kNoLimit, which fails the expectation below instead of letting
    // an unlimited save pass.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(kNoLimit);
    // _exit skips atexit handlers and stdio flushing, so the child's copy of the test framework
    // does not report results.
    const auto saved = save_persisted_state(app_data, newer);
    ::_exit(saved                   ? kSaveSucceeded
            : saved.error().empty() ? kSaveFailedWithoutReason
                                    : kSaveFailed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal, such as SIGXFSZ, fails here with its raw status.
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;

  // kSaveFailed means the save failed and gave a reason.
  EXPECT_EQ(WEXITSTATUS(status), kSaveFailed);
  // The old file must be byte for byte what the first save wrote.
  EXPECT_EQ(read_file(app_data / kPersistedStateFileName), before);
  // The default realm appears as "seasonal" because the first state never set one.
  EXPECT_EQ(read_persisted_state(app_data),
            record("seasonal", "/games/Client", {{"/games/Client", {{"effects", "low"}}}}));
  // No temporary file from the interrupted write is left behind.
  EXPECT_EQ(names_in(app_data), std::vector<std::string>{std::string(kPersistedStateFileName)});
}

struct ReadCase {
  std::string name;
  std::function<void(const std::filesystem::path& app_data)> lay_out;
  std::optional<PersistedState> expected;
};

// Reading gives nothing for a missing folder, a missing file, a folder in the file's place,
// invalid UTF-8 or text the parser refuses; only the valid record comes back.
TEST(ReadPersistedStateTest, GivesNothingForAFileThatCannotBeUsed) {
  const std::vector<ReadCase> cases = {
      {"no_folder", [](const std::filesystem::path&) {}, std::nullopt},
      {"no_file", [](const std::filesystem::path& d) { std::filesystem::create_directories(d); },
       std::nullopt},
      {"file_is_a_folder",
       [](const std::filesystem::path& d) {
         std::filesystem::create_directories(d / kPersistedStateFileName);
       },
       std::nullopt},
      {"not_utf8",
       [](const std::filesystem::path& d) {
         write_file(d / kPersistedStateFileName, "{\"selectedRealm\":\"\xFE\"}");
       },
       std::nullopt},
      {"not_a_record",
       [](const std::filesystem::path& d) { write_file(d / kPersistedStateFileName, "[1]"); },
       std::nullopt},
      {"a_record",
       [](const std::filesystem::path& d) {
         write_file(d / kPersistedStateFileName, R"({"selectedRealm":"test"})");
       },
       record("test", {})},
  };
  for (const ReadCase& c : cases) {
    // A fresh temporary folder for each case, so one layout cannot affect another.
    const TempFolder temp;
    const std::filesystem::path app_data = temp / "data";
    // app_data does not exist until lay_out creates it; the no_folder case leaves it missing.
    c.lay_out(app_data);
    // The optionals are compared whole, so an unexpected value and an unexpected nothing both
    // fail.
    EXPECT_EQ(read_persisted_state(app_data), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace launcher
