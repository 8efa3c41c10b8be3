#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fakes/nested_text.hpp"
#include "fakes/temp_folder.hpp"
#include "state/persisted_state.hpp"

namespace launcher {
namespace {

using testing::TempFolder;
using testing::write_file;

constexpr std::size_t kMebibyte = 1024 * 1024;

const PersistedState kStored{.selected_realm = "longterm",
                             .install_dir = "/games/Client",
                             .modification_selections = {{"/games/Client", {{"effects", "low"}}}}};

using testing::nested_text;

std::optional<PersistedState> read_stored(const std::string& text) {
  const TempFolder temp;
  write_file(temp / kPersistedStateFileName, text);
  return read_persisted_state(temp.path());
}

// A later version's file: the three members with others around them.
std::string written_by_a_later_version(const std::string& unknown_value) {
  return "{\n  \"before\": " + unknown_value +
         ",\n  \"selectedRealm\": \"longterm\",\n  \"installDir\": \"/games/Client\",\n"
         "  \"between\": " +
         unknown_value +
         ",\n  \"modificationSelections\": {\n    \"/games/Client\": {\n"
         "      \"effects\": \"low\"\n    }\n  },\n  \"after\": " +
         unknown_value + "\n}";
}

TEST(ReadPersistedStateTest, KeepsTheChoicesWhateverAnUnknownMemberHolds) {
  const std::vector<std::string> unknown_values = {
      "1e400",
      "-1e400",
      "[1e400, {\"limit\": 2e308}]",
      nested_text("[", "", "]", 10'000),
      nested_text("{\"k\": ", "1e400", "}", 10'000),
      nested_text("[{\"selectedRealm\": \"test\", \"k\":\n", "null", "}]", 5'000),
  };
  for (const std::string& value : unknown_values) {
    EXPECT_EQ(read_stored(written_by_a_later_version(value)), kStored) << value.substr(0, 40);
  }
}

TEST(ReadPersistedStateTest, AnUnknownMemberMustStillBeJson) {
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
  std::string text =
      R"({"selectedRealm":"longterm","installDir":"/games/Client","modificationSelections":{)" +
      open;
  const std::string last = close + R"("/games/Client":{"effects":"low"}}})";
  text.reserve(size);
  for (std::size_t i = 0; entry; ++i) {
    const std::string next = entry(i);
    if (text.size() + next.size() + last.size() > size) break;
    text += next;
  }
  text += last;
  text.append(size - text.size(), ' ');
  return text;
}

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
  const auto folder = [&option](const std::size_t i) {
    return "\"/games/" + std::to_string(i) + "\":{\"effects\":\"low\",\"interface\":\"" + option +
           "\"},";
  };
  const auto group = [&option](const std::size_t i) {
    return "\"g" + std::to_string(i) + "\":\"" + option + "\",";
  };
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
    ASSERT_EQ(text.size(), c.size) << c.name;
    const auto read = read_stored(text);
    ASSERT_EQ(read.has_value(), c.kept) << c.name;
    if (!read) continue;
    EXPECT_EQ(read->selected_realm, kStored.selected_realm) << c.name;
    EXPECT_EQ(read->install_dir, kStored.install_dir) << c.name;
    EXPECT_EQ(read->modification_selections.at("/games/Client"),
              kStored.modification_selections.at("/games/Client"))
        << c.name;
  }
}

}  // namespace
}  // namespace launcher
