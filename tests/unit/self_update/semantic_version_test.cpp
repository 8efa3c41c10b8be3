/*
 * Checks the semantic version parser, its printer and its precedence comparison through four
 * parameterized tables. Each table feeds a value-parameterized fixture through
 * INSTANTIATE_TEST_SUITE_P. Valid texts must yield each numeric and identifier part and print back
 * as the same text. Invalid texts must be refused with an error that contains a given phrase.
 * Ascending chains must order every pair both ways, and pairs that differ only in build
 * identifiers must compare equal.
 */
#include "self_update/semantic_version.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher {
namespace {

// The expected parts of one accepted text; pre_release and build hold the dot-separated
// identifiers in order, and are empty when that part is absent.
struct ValidCase {
  std::string text;
  std::uint64_t major;
  std::uint64_t minor;
  std::uint64_t patch;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
};

// gtest finds this overload by argument-dependent lookup and uses it to name a failing parameter
// by its text instead of dumping the struct's bytes.
void PrintTo(const ValidCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class ValidVersionTest : public ::testing::TestWithParam<ValidCase> {};

// The last check makes printing the inverse of parsing, so identifiers must be kept verbatim, for
// example "001" in a build part.
TEST_P(ValidVersionTest, ReadsEveryPartAndWritesTheSameText) {
  const ValidCase& c = GetParam();
  const auto version = parse_semantic_version(c.text);
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(version->major, c.major);
  EXPECT_EQ(version->minor, c.minor);
  EXPECT_EQ(version->patch, c.patch);
  EXPECT_EQ(version->pre_release, c.pre_release);
  EXPECT_EQ(version->build, c.build);
  EXPECT_EQ(semantic_version_text(*version), c.text);
}

// "18446744073709551615" is the largest std::uint64_t, so it is the biggest major version that
// fits; the invalid table refuses one more. In "1.0.0--.0a" the lone "-" is an identifier, and
// "0a" is not numeric, so its leading zero is allowed.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidVersionTest,
    ::testing::Values(
        ValidCase{"0.5.0", 0, 5, 0, {}, {}}, ValidCase{"0.5.0+7", 0, 5, 0, {}, {"7"}},
        ValidCase{"0.5.0-rc.1", 0, 5, 0, {"rc", "1"}, {}},
        ValidCase{"0.5.1-beta", 0, 5, 1, {"beta"}, {}}, ValidCase{"0.10.0", 0, 10, 0, {}, {}},
        ValidCase{"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, {}},
        ValidCase{"1.0.0-x.7.z.92", 1, 0, 0, {"x", "7", "z", "92"}, {}},
        ValidCase{"1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
        ValidCase{"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
        ValidCase{"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
        ValidCase{"18446744073709551615.0.0", 18446744073709551615u, 0, 0, {}, {}},
        ValidCase{"1.0.0-alpha-a.b-c", 1, 0, 0, {"alpha-a", "b-c"}, {}},
        // Leading zeros are only refused where they would change precedence.
        ValidCase{"1.0.0+001.0", 1, 0, 0, {}, {"001", "0"}},
        ValidCase{"1.0.0-rc.1+build.2", 1, 0, 0, {"rc", "1"}, {"build", "2"}},
        ValidCase{"1.0.0--.0a", 1, 0, 0, {"-", "0a"}, {}}));

struct InvalidCase {
  std::string text;
  std::string_view error_part;  // a piece of the refusal that names the actual fault
};

void PrintTo(const InvalidCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class InvalidVersionTest : public ::testing::TestWithParam<InvalidCase> {};

// error_part only has to be a substring of the refusal, so the rest of the message may change
// freely.
TEST_P(InvalidVersionTest, IsRefusedWithItsReason) {
  const InvalidCase& c = GetParam();
  const auto version = parse_semantic_version(c.text);
  // gtest evaluates the streamed message only when the assertion fails, that is when a value was
  // parsed, so dereferencing version there is valid.
  ASSERT_FALSE(version) << "read as " << semantic_version_text(*version);
  EXPECT_NE(version.error().find(c.error_part), std::string::npos) << version.error();
}

// Positions count from 1: in "v0.6.0" the 'v' is position 1, and "1.0.0-" reports its empty
// identifier at 7, one past its six characters. The last case builds the string with an explicit
// length of 6 so that the trailing NUL byte is part of the input.
INSTANTIATE_TEST_SUITE_P(
    Table, InvalidVersionTest,
    ::testing::Values(InvalidCase{"v0.6.0", "unexpected character 'v' at position 1"},
                      InvalidCase{"0.6", "patch version is missing"},
                      InvalidCase{"0.6.0.1", "unexpected character '.' at position 6"},
                      InvalidCase{" 0.6.0", "unexpected space at position 1"},
                      InvalidCase{"0.6.0 ", "unexpected space at position 6"},
                      InvalidCase{"01.0.0", "major version has a leading zero"},
                      InvalidCase{"1.01.0", "minor version has a leading zero"},
                      InvalidCase{"1.0.01", "patch version has a leading zero"},
                      InvalidCase{"1.0.0-01", "\"01\" has a leading zero"},
                      InvalidCase{"1.0.0-", "empty pre-release identifier at position 7"},
                      InvalidCase{"1.0.0-a..b", "empty pre-release identifier at position 9"},
                      InvalidCase{"1.0.0+", "empty build identifier at position 7"},
                      InvalidCase{"1.0.0+a..b", "empty build identifier at position 9"},
                      InvalidCase{"1.0.0-a_b", "unexpected character '_' at position 8"},
                      InvalidCase{"18446744073709551616.0.0", "major version does not fit"},
                      InvalidCase{"", "empty"},
                      InvalidCase{"1.0.0-\xC3\xA9", "unexpected byte 0xC3 at position 7"},
                      InvalidCase{"1.0.0-rc+b+c", "unexpected character '+' at position 11"},
                      InvalidCase{"1..0", "unexpected character '.' at position 3"},
                      InvalidCase{"1.0", "patch version is missing"},
                      InvalidCase{"1.0.", "patch version is missing"},
                      InvalidCase{std::string("1.0.0\0", 6),
                                  "unexpected byte 0x00 at position 6"}));

// Each list is in ascending precedence.
class PrecedenceChainTest : public ::testing::TestWithParam<std::vector<std::string>> {};

// Every version must equal itself, and every earlier one must be less than every later one,
// checked from both sides. A chain of 8 gives 8 self checks and 28 pairs.
TEST_P(PrecedenceChainTest, OrdersEveryPairBothWays) {
  std::vector<SemanticVersion> chain;
  for (const std::string& text : GetParam()) {
    const auto version = parse_semantic_version(text);
    // ASSERT stops the test at the first text that fails to parse, because the chain would
    // otherwise be shorter than the list and the indexes would no longer line up.
    ASSERT_TRUE(version) << text << ": " << version.error();
    chain.push_back(*version);
  }
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const std::string& a = GetParam()[i];
    EXPECT_EQ(compare_precedence(chain[i], chain[i]), std::strong_ordering::equal) << a;
    for (std::size_t j = i + 1; j < chain.size(); ++j) {
      const std::string& b = GetParam()[j];
      EXPECT_EQ(compare_precedence(chain[i], chain[j]), std::strong_ordering::less)
          << a << " < " << b;
      EXPECT_EQ(compare_precedence(chain[j], chain[i]), std::strong_ordering::greater)
          << b << " > " << a;
    }
  }
}

// Numeric identifiers compare as numbers, so "beta.2" < "beta.11" and "2" < "10". The 23-digit
// identifiers lie beyond std::uint64_t yet must still order numerically. A pre-release sorts below
// its release ("0.5.0-rc.1" < "0.5.0"), and a numeric identifier sorts below an alphanumeric one
// ("2" < "1a").
INSTANTIATE_TEST_SUITE_P(
    Table, PrecedenceChainTest,
    ::testing::Values(
        std::vector<std::string>{"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                 "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"},
        std::vector<std::string>{"1.0.0", "2.0.0", "2.1.0", "2.1.1"},
        std::vector<std::string>{"0.5.0", "0.10.0"},
        std::vector<std::string>{"0.5.0-rc.1", "0.5.0", "0.5.1-beta"},
        std::vector<std::string>{"1.0.0-2", "1.0.0-10"},
        std::vector<std::string>{"1.0.0-99999999999999999999998", "1.0.0-99999999999999999999999"},
        // A digit followed by a letter is not a number.
        std::vector<std::string>{"1.0.0-2", "1.0.0-1a"},
        // ASCII order: upper case before lower case, "-" before both.
        std::vector<std::string>{"1.0.0--", "1.0.0-Zeta", "1.0.0-alpha"}));

class EqualPrecedenceTest : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

// Build identifiers carry no precedence: "1.0.0+a" and "1.0.0+b" are equal, even though the texts
// differ.
TEST_P(EqualPrecedenceTest, IgnoresBuildIdentifiers) {
  const auto a = parse_semantic_version(GetParam().first);
  const auto b = parse_semantic_version(GetParam().second);
  // Both results convert to bool, so one assertion covers both parses before either is
  // dereferenced.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(compare_precedence(*a, *b), std::strong_ordering::equal);
  EXPECT_EQ(compare_precedence(*b, *a), std::strong_ordering::equal);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EqualPrecedenceTest,
    ::testing::Values(std::pair<std::string, std::string>{"0.5.0+7", "0.5.0"},
                      std::pair<std::string, std::string>{"1.0.0+a", "1.0.0+b"},
                      std::pair<std::string, std::string>{"1.0.0-rc.1+x.y", "1.0.0-rc.1"}));

}  // namespace
}  // namespace launcher
