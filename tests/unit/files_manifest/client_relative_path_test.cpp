/*
 * Tests `check_client_relative_path` and `is_checked_client_path` with table-driven cases. Each
 * row gives an input, its expected normalised form and whether it is accepted. An accepted row
 * must come back as the normalised text. A refused row must produce an error that quotes the
 * normalised text. The second test ties the two functions together: a path counts as checked
 * exactly when the check accepts it and returns it unchanged.
 */
#include "files_manifest/client_relative_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace files_manifest {
namespace {

// One row of the table. For a refused row, `normalised` is still the text after normalising; for
// example "\\system" is quoted as "/system", so backslashes become slashes before the refusal.
struct PathCase {
  std::string text;
  std::string normalised;  // what comes back, or what the refusal quotes
  bool accepted;
};

TEST(ClientRelativePathTest, AcceptsOrdinaryNamesAndRefusesTheRest) {
  // Device names such as "CON" and "aux.txt" are accepted, and so is a leading space in a segment.
  // A trailing space or trailing dot in a segment is refused, as are empty segments, "." and "..",
  // a drive prefix, control bytes and the punctuation listed below.
  const std::vector<PathCase> cases = {
      {"system/l2.exe", "system/l2.exe", true},
      {"system\\l2.exe", "system/l2.exe", true},
      {" leading/space", " leading/space", true},
      {"a. b/c", "a. b/c", true},
      {"CON", "CON", true},
      {"system/aux.txt", "system/aux.txt", true},
      {"d\xC3\xA9j\xC3\xA0/\xE6\x97\xA5\xE6\x9C\xAC", "d\xC3\xA9j\xC3\xA0/\xE6\x97\xA5\xE6\x9C\xAC",
       true},
      {"", "", false},
      {"/system", "/system", false},
      {"\\system", "/system", false},
      {"a//b", "a//b", false},
      {"a/", "a/", false},
      {"./a", "./a", false},
      {"a/../b", "a/../b", false},
      {"..", "..", false},
      {"a/b.", "a/b.", false},
      {"a /b", "a /b", false},
      {"C:/a", "C:/a", false},
      {"a?b", "a?b", false},
      {"a\tb", "a\tb", false},
      {std::string("a\0b", 3), std::string("a\0b", 3), false},
      {"a\x7F", "a\x7F", false},
      {"a\xC2\x85z", "a\xC2\x85z", false},  // U+0085
      {"a\xC2\xA0z", "a\xC2\xA0z", true},   // U+00A0 is no control
      {"a<b", "a<b", false},
      {"a>b", "a>b", false},
      {"a\"b", "a\"b", false},
      {"a|b", "a|b", false},
      {"a*b", "a*b", false},
      {"\\\\server\\share", "//server/share", false},
      {"a\xFF", "a\xFF", false},  // not UTF-8
  };
  for (const auto& c : cases) {
    // Labels any failure with the input text, so the failing row can be found in the loop.
    SCOPED_TRACE(c.text);
    const auto result = check_client_relative_path(c.text);
    if (c.accepted) {
      // ASSERT rather than EXPECT, because the next line dereferences the result; the streamed
      // error shows why a row meant to pass was refused.
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, c.normalised);
    } else {
      ASSERT_FALSE(result.has_value());
      // A refusal message is always the fixed prefix followed by the normalised text.
      EXPECT_EQ(result.error(), "Invalid client-relative path: " + c.normalised);
    }
  }
}

// The passes over a whole manifest take a path in checked form as it is and
// check any other with `check_client_relative_path`.
TEST(ClientRelativePathTest, CheckedFormIsWhatTheCheckReturnsUnchanged) {
  // Mixes paths already in checked form, refused paths and "system\\l2.exe", which the check
  // accepts but returns as "system/l2.exe"; for that one `is_checked_client_path` must be false.
  const std::vector<std::string> texts = {"system/l2.exe",
                                          "system\\l2.exe",
                                          "",
                                          "/a",
                                          "a/",
                                          "a//b",
                                          "a/../b",
                                          "a/b.",
                                          "a /b",
                                          "d\xC3\xA9j\xC3\xA0",
                                          "a\xC2\xA0z",
                                          "a\xC2\x85z",
                                          "a\xFF",
                                          "a?b",
                                          "a\tb",
                                          "a:b",
                                          ".",
                                          "a"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto checked = check_client_relative_path(text);
    // Checked form means accepted and left unchanged by the check, nothing more.
    EXPECT_EQ(is_checked_client_path(text), checked.has_value() && *checked == text);
  }
}

}  // namespace
}  // namespace files_manifest
