#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/replacement_character.hpp"
#include "support/os_error.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"
#include "support/uint128.hpp"

namespace launcher {
namespace {

using testing::kReplacement;

TEST(Sha256Test, KnownDigestsInLowerCaseHex) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Test, FeedingInPiecesGivesTheSameDigest) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data.push_back(static_cast<char>(i * 7));
  Sha256 pieces;
  for (std::size_t at = 0; at < data.size(); at += 4093) {
    pieces.update(std::string_view(data).substr(at, 4093));
  }
  EXPECT_EQ(pieces.finish_hex(), sha256_hex(data));
}

TEST(OsErrorTest, MessageFollowedByCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  errno = EACCES;
  EXPECT_EQ(last_os_error_text(), "Permission denied (os error 13)");
}

struct LossyUtf8Case {
  std::string bytes;
  bool valid;
  std::string lossy;
};

TEST(TextTest, InvalidUtf8BecomesReplacementCharacters) {
  const std::vector<LossyUtf8Case> cases = {
      {"plain", true, "plain"},
      {"J\xC3\xA4ger \xE2\x82\xAC \xF0\x9F\x8E\xAE", true,
       "J\xC3\xA4ger \xE2\x82\xAC \xF0\x9F\x8E\xAE"},
      {"a\xFFz", false, "a" + kReplacement + "z"},
      {"\xC3", false, kReplacement},                                        // cut short
      {"\xED\xA0\x80", false, kReplacement + kReplacement + kReplacement},  // a surrogate
      {"\xC0\xAF", false, kReplacement + kReplacement},                     // overlong
      {"\xF4\x90\x80\x80", false, kReplacement + kReplacement + kReplacement + kReplacement},
  };
  for (const LossyUtf8Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy) << c.bytes;
  }
}

TEST(TextTest, OnlyAsciiCapitalsAreLowered) {
  EXPECT_EQ(ascii_lowercase("C:\\Games\\\xC3\x89T\xC3\x89"), "c:\\games\\\xC3\x89t\xC3\x89");
}

TEST(TextTest, TheSameNameButForCaseIsFoundAsWindowsFindsIt) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::string wanted;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {"another case", {"readme.txt", "Realm.ini"}, "realm.INI", "Realm.ini"},
      {"the least of several", {"realm.ini", "REALM.ini", "Realm.ini"}, "rEALM.ini", "REALM.ini"},
      {"other letters stay distinct",
       {"\xC3\x89t\xC3\xA9.txt"},
       "\xC3\xA9t\xC3\xA9.txt",
       std::nullopt},
      {"a longer name is another", {"realm.ini~"}, "realm.ini", std::nullopt},
      {"nothing to find in", {}, "realm.ini", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(same_name_but_for_case(c.names, c.wanted), c.found);
  }
}

TEST(TextTest, DebugQuotedEscapesWhatCannotBeSeen) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"quotes, reverse solidi and ASCII controls", "say \"hi\"\\\n\t\x01\r\x1F\x7F",
       R"("say \"hi\"\\\n\t\u{1}\r\u{1f}\u{7f}")"},
      {"NUL", std::string("a\0b", 3), R"("a\0b")"},
      {"the blank and the rest of ASCII", " ~A'", R"(" ~A'")"},
      {"zero width space (format)", "a\u200Bb", R"("a\u{200b}b")"},
      {"no-break space and ideographic space (separators)", "a\u00A0b\u3000c",
       R"("a\u{a0}b\u{3000}c")"},
      {"line and paragraph separators", "\u2028\u2029", R"("\u{2028}\u{2029}")"},
      {"a C1 control", "\u0085", R"("\u{85}")"},
      {"soft hyphen, joiners, byte order mark", "\u00AD\u200C\u200D\uFEFF",
       R"("\u{ad}\u{200c}\u{200d}\u{feff}")"},
      {"private use", "\uE000\U00100000", R"("\u{e000}\u{100000}")"},
      {"unassigned", "\u0378\U0010FFFF", R"("\u{378}\u{10ffff}")"},
      {"combining marks", "e\u0301\u20DD", R"("e\u{301}\u{20dd}")"},
      {"extending marks that are no combining marks", "\u09BE\uFF9E", R"("\u{9be}\u{ff9e}")"},
      {"a spacing mark that extends nothing", "\u0915\u0903", "\"\u0915\u0903\""},
      {"printable non-ASCII", "J\u00E4ger \u00A1\u20AC \u30B2\u30FC\u30E0 \U0001F3AE",
       "\"J\u00E4ger \u00A1\u20AC \u30B2\u30FC\u30E0 \U0001F3AE\""},
      {"bytes that are no UTF-8", "a\xFFz\xC3", "\"a\xFFz\xC3\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(debug_quoted(c.text), c.quoted) << c.name;
  }
}

TEST(TextTest, DecimalOf128BitValues) {
  const uint128 max = ~uint128{0};
  EXPECT_EQ(to_decimal(0), "0");
  EXPECT_EQ(to_decimal(max), "340282366920938463463374607431768211455");
  EXPECT_EQ(to_decimal((uint128{1} << 64) * 3 + 7), "55340232221128654855");
}

}  // namespace
}  // namespace launcher
