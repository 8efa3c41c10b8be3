/*
 * Checks how read_or_set_aside_persisted_state treats whatever sits under the state file name in
 * an application data folder. The first suite writes texts that cannot be read as a record. It
 * expects no stored choices back, and the text moved byte for byte under the set-aside name,
 * replacing an older set-aside file. The second suite lays out missing folders, plain files,
 * links, pipes and folders, then checks the returned choices, the exact names left in the folder
 * and, through each case's check_after, what those names hold.
 */
#include "state/unreadable_state_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/temp_folder.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Held as std::string so each name can sit in the std::vector<std::string> lists that the cases
// compare with names_in.
const std::string kStateName(kPersistedStateFileName);
const std::string kAsideName(kUnreadableStateFileName);
// A record that reads cleanly; kRecordRead is what reading it is expected to give, with no
// modification selections.
const std::string kRecord = R"({"selectedRealm":"test","installDir":"/games/Client"})";
const PersistedState kRecordRead{
    .selected_realm = "test", .install_dir = "/games/Client", .modification_selections = {}};

// One text that cannot be read as a record; name labels the test through PrintTo and the name
// generator below.
struct UnreadableCase {
  std::string name;
  std::string text;
  // Spaces put in after the first byte, made only when the case runs.
  std::size_t padding = 0;
};

// Found by gtest through argument lookup, so a case prints as its name rather than its bytes,
// which may be invalid UTF-8.
void PrintTo(const UnreadableCase& c, std::ostream* os) {
  *os << c.name;
}

class UnreadableStateFileTest : public ::testing::TestWithParam<UnreadableCase> {};

// Every case starts with an older set-aside file, so a pass shows that the new text replaced it
// rather than being dropped.
TEST_P(UnreadableStateFileTest, IsKeptAsideByteForByteInPlaceOfAnOlderOne) {
  const TempFolder data;
  std::string text = GetParam().text;
  // Inserted at index 1, just after the opening brace, so the padded text is still well-formed
  // JSON and only its size can make it unreadable.
  if (GetParam().padding > 0) text.insert(1, GetParam().padding, ' ');
  write_file(data / kStateName, text);
  write_file(data / kAsideName, "an older unreadable file");

  // nullopt means no stored choices were read from the file.
  EXPECT_EQ(read_or_set_aside_persisted_state(data.path()), std::nullopt);

  // Exactly one name remains: the state file was moved, not copied, and nothing else is left
  // behind.
  EXPECT_EQ(names_in(data.path()), std::vector<std::string>{kAsideName});
  // EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing megabytes of padding.
  EXPECT_TRUE(read_file(data / kAsideName) == text) << "not the bytes read";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableStateFileTest,
    ::testing::Values(
        UnreadableCase{"cut_short", R"({"selectedRealm":"test","installDir":"/gam)"},
        UnreadableCase{"not_utf8", "{\"installDir\":\"/games/\xFF\"}"},
        UnreadableCase{"edited_by_hand", "{selectedRealm: 'test'}"},
        UnreadableCase{"a_record_of_the_wrong_form", R"({"modificationSelections":null})"},
        UnreadableCase{"empty", ""},
        // A valid record that only its size makes unreadable.
        UnreadableCase{"past_the_size_limit", R"({"selectedRealm":"test"})", 16 * 1024 * 1024}),
    [](const ::testing::TestParamInfo<UnreadableCase>& param_info) {
      // The case name becomes the test name, so every name must be unique and a valid gtest name.
      return param_info.param.name;
    });

// lay_out builds everything under a fresh root, so a case may leave the folder absent;
// names_after, when set, is the full list of names the folder must hold afterwards.
struct EntryCase {
  std::string name;
  std::function<void(const fs::path& data)> lay_out;    // of the application data folder
  std::optional<PersistedState> read;                   // the stored choices it gives
  std::optional<std::vector<std::string>> names_after;  // nothing: no folder
  // Defaults to no check, so cases that need only the name list can leave it out.
  std::function<void(const fs::path& data)> check_after = [](const fs::path&) {};
};

void PrintTo(const EntryCase& c, std::ostream* os) {
  *os << c.name;
}

class StateFileEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(StateFileEntryTest, MovesOnlyAnUnreadableFileOrLinkAside) {
  const TempFolder root;
  // Not created here, so no_folder can show that reading creates no folder.
  const fs::path data = root / "data";
  GetParam().lay_out(data);

  EXPECT_EQ(read_or_set_aside_persisted_state(data), GetParam().read);

  if (GetParam().names_after) {
    EXPECT_EQ(names_in(data), *GetParam().names_after);
  } else {
    // No expected names means the folder must still not exist after the call.
    EXPECT_FALSE(fs::exists(data));
  }
  GetParam().check_after(data);
}

// Needed before making a link or a pipe, which need the folder already in place, while write_file
// makes its own parent folders.
void make_folder(const fs::path& data) {
  fs::create_directories(data);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateFileEntryTest,
    ::testing::Values(
        EntryCase{"no_folder", [](const fs::path&) {}, std::nullopt, std::nullopt},
        EntryCase{"no_file", make_folder, std::nullopt, std::vector<std::string>{}},
        EntryCase{"no_file_and_an_older_unreadable_one",
                  [](const fs::path& data) { write_file(data / kAsideName, "older"); },
                  std::nullopt, std::vector<std::string>{kAsideName},
                  [](const fs::path& data) { EXPECT_EQ(read_file(data / kAsideName), "older"); }},
        EntryCase{"a_readable_file",
                  [](const fs::path& data) {
                    // A readable file sits beside an older set-aside one; both must be left
                    // exactly as they were.
                    write_file(data / kStateName, kRecord);
                    write_file(data / kAsideName, "older");
                  },
                  kRecordRead, std::vector<std::string>{kStateName, kAsideName},
                  [](const fs::path& data) {
                    EXPECT_EQ(read_file(data / kStateName), kRecord);
                    EXPECT_EQ(read_file(data / kAsideName), "older");
                  }},
        EntryCase{"a_link_to_a_readable_file",
                  [](const fs::path& data) {
                    write_file(data / "elsewhere.json", kRecord);
                    // A relative target, resolved against the folder that holds the link.
                    fs::create_symlink("elsewhere.json", data / kStateName);
                  },
                  kRecordRead, std::vector<std::string>{"elsewhere.json", kStateName},
                  [](const fs::path& data) { EXPECT_TRUE(fs::is_symlink(data / kStateName)); }},
        // The link goes aside as it is; what it points at stays untouched.
        EntryCase{"a_link_to_an_unreadable_file",
                  [](const fs::path& data) {
                    write_file(data / "elsewhere.json", "{\"cut");
                    fs::create_symlink("elsewhere.json", data / kStateName);
                  },
                  std::nullopt, std::vector<std::string>{"elsewhere.json", kAsideName},
                  [](const fs::path& data) {
                    EXPECT_TRUE(fs::is_symlink(data / kAsideName));
                    // The link was renamed as it is: its target text is unchanged, so it still
                    // names the same file.
                    EXPECT_EQ(fs::read_symlink(data / kAsideName), "elsewhere.json");
                    // The unreadable target keeps its bytes; only the link moved.
                    EXPECT_EQ(read_file(data / "elsewhere.json"), "{\"cut");
                  }},
        EntryCase{"a_link_to_nothing",
                  [](const fs::path& data) {
                    make_folder(data);
                    // A link whose target does not exist is unreadable too, so it goes aside like
                    // any other.
                    fs::create_symlink("gone.json", data / kStateName);
                  },
                  std::nullopt, std::vector<std::string>{kAsideName},
                  [](const fs::path& data) {
                    EXPECT_EQ(fs::read_symlink(data / kAsideName), "gone.json");
                  }},
        // Set aside unread, and the pipe itself stays.
        EntryCase{"a_link_to_a_pipe",
                  [](const fs::path& data) {
                    make_folder(data);
                    // An ASSERT inside this lambda only returns from the lambda; the test itself
                    // goes on to the call.
                    ASSERT_EQ(::mkfifo((data / "pipe").c_str(), 0600), 0);
                    fs::create_symlink("pipe", data / kStateName);
                  },
                  std::nullopt, std::vector<std::string>{kAsideName, "pipe"},
                  [](const fs::path& data) {
                    EXPECT_EQ(fs::read_symlink(data / kAsideName), "pipe");
                    EXPECT_EQ(fs::symlink_status(data / "pipe").type(), fs::file_type::fifo);
                  }},
        // An older file set aside that is a link is replaced, not written through.
        EntryCase{"an_older_unreadable_one_is_a_link",
                  [](const fs::path& data) {
                    // Well-formed JSON, but not a record of the right form, so it is set aside.
                    write_file(data / kStateName, "[1]");
                    write_file(data / "elsewhere.json", "keep");
                    fs::create_symlink("elsewhere.json", data / kAsideName);
                  },
                  std::nullopt, std::vector<std::string>{"elsewhere.json", kAsideName},
                  [](const fs::path& data) {
                    // The set-aside name now holds the bytes themselves, and the file the old link
                    // pointed at keeps its own.
                    EXPECT_FALSE(fs::is_symlink(data / kAsideName));
                    EXPECT_EQ(read_file(data / kAsideName), "[1]");
                    EXPECT_EQ(read_file(data / "elsewhere.json"), "keep");
                  }},
        // No launcher wrote these: they stay where they are.
        EntryCase{"a_folder",
                  [](const fs::path& data) { write_file(data / kStateName / "inside", "keep"); },
                  std::nullopt, std::vector<std::string>{kStateName},
                  [](const fs::path& data) {
                    // Nothing inside the folder is touched.
                    EXPECT_EQ(read_file(data / kStateName / "inside"), "keep");
                  }},
        // Reading it would wait for a writer that never comes.
        EntryCase{"a_pipe",
                  [](const fs::path& data) {
                    make_folder(data);
                    // Made directly under the state file name, so the state file itself is a pipe;
                    // it must stay one.
                    ASSERT_EQ(::mkfifo((data / kStateName).c_str(), 0600), 0);
                  },
                  std::nullopt, std::vector<std::string>{kStateName},
                  [](const fs::path& data) {
                    EXPECT_EQ(fs::status(data / kStateName).type(), fs::file_type::fifo);
                  }}),
    [](const ::testing::TestParamInfo<EntryCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace launcher
