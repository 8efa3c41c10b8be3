/*
 * Tests parse_strict_json with a member_rule that is asked, for each object member, whether to
 * refuse a repeated key and whether to skip the value. It is given the path of enclosing keys or
 * indices and the key. Skipped values may exceed the number and depth limits, yet they must still
 * be well-formed and fail with the same message the plain reader gives. They leave nothing in the
 * result, and positions after them stay exact. Members that are read keep the limits. A repeated
 * key is refused only in objects the rule names, whether skipped or not.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/nested_text.hpp"
#include "support/strict_json.hpp"

namespace launcher {
namespace {

// Skips the member "x" of the outermost object, nothing else.
StrictJsonOptions skipping_x() {
  // An empty object_path means the outermost object, so an "x" nested deeper is read as usual.
  return {.refuses_duplicate_keys = {},
          .member_rule = [](std::span<const std::string> object_path, std::string_view key) {
            return MemberRule{.refuse_duplicate = false,
                              .skip_value = object_path.empty() && key == "x"};
          }};
}

using testing::nested_text;

// value is the raw text placed after "x":, so it may span lines.
struct SkipCase {
  std::string name;
  std::string value;  // of "x"
};

void PrintTo(const SkipCase& c, std::ostream* os) {
  *os << c.name;
}

class StrictJsonSkipTest : public ::testing::TestWithParam<SkipCase> {};

TEST_P(StrictJsonSkipTest, LeavesOutTheValueAndKeepsEveryOtherMemberWhereItStands) {
  // The skipped value spans lines, so the place of what follows it shows
  // whether the reader still counts lines and columns through it.
  const std::string text =
      "{\"a\": [1],\n \"x\": " + GetParam().value + ",\n \"b\": {\"c\": 22}\n}";
  const auto document = parse_strict_json(text, skipping_x());
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->value().dump(), R"({"a":[1],"b":{"c":22}})");
  const std::size_t last_line = 3 + static_cast<std::size_t>(std::count(
                                        GetParam().value.begin(), GetParam().value.end(), '\n'));
  EXPECT_EQ(document->position_of(JsonPointer("/b/c")).line, last_line);
  // Positions mark a value's last character: on the line of "b", 22 ends at column 14 and b's
  // closing brace is at column 15.
  EXPECT_EQ(document->position_of(JsonPointer("/b/c")).column, 14u);
  EXPECT_EQ(document->position_of(JsonPointer("/b")).column, 15u);
  // The skipped member is not in the value, and its pointer is expected at column 1.
  EXPECT_EQ(document->position_of(JsonPointer("/x")).column, 1u);
}

// Values beyond a double or nested 10,000 deep would break the reader's limits if read. The rest
// check that skipping follows the full grammar: escapes, raw UTF-8, repeated keys, literals and
// white space.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictJsonSkipTest,
    ::testing::Values(
        SkipCase{"beyond_a_double", "1e400"}, SkipCase{"beyond_a_double_negative", "-1.5E+400"},
        SkipCase{"a_huge_integer", std::string(500, '9')},
        SkipCase{"inside_a_list", "[\n1e400,\n{\"y\": -1e999}\n]"},
        SkipCase{"lists_nested_10000_deep", nested_text("[", "", "]", 10'000)},
        SkipCase{"objects_nested_10000_deep", nested_text("{\"k\":", "1e400", "}", 10'000)},
        SkipCase{"both_nested_10000_deep", nested_text("[{\"k\": \n", "[]", "}]", 5'000)},
        SkipCase{"repeated_keys_inside", R"({"k": 1, "k": [2], "k": {}})"},
        SkipCase{"escapes", R"("\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00")"},
        // The grammar allows an escape of a surrogate without its pair.
        SkipCase{"lone_surrogates", R"(["\ud800", "\udc00", "\ud800\u0041", {"\udbff": 1}])"},
        SkipCase{"utf8", "\"J\xC3\xA4ger \xF0\x9F\x98\x80\""}, SkipCase{"a_literal", "false"},
        SkipCase{"zero", "0"}, SkipCase{"empty_containers", "[{}, [], \"\", null, true]"},
        SkipCase{"white_space_inside", "[ \t\r\n1 , {\r\n \"k\" : 2 } ]"}),
    [](const ::testing::TestParamInfo<SkipCase>& param_info) { return param_info.param.name; });

// A skipped value must still be JSON: whatever is wrong in it or after it is
// refused with the very message the reader gives when it reads the value.
class StrictJsonSkipErrorTest : public ::testing::TestWithParam<std::string> {};

// The same text is read plainly and with x skipped; both must fail with the identical message, so
// a skipped value is checked as strictly as a read one.
TEST_P(StrictJsonSkipErrorTest, RefusesWhatTheReaderRefuses) {
  const std::string text = "{\"a\": 1,\n\"x\": " + GetParam() + "}";
  const auto read = parse_strict_json(text);
  ASSERT_FALSE(read);
  const auto skipped = parse_strict_json(text, skipping_x());
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error(), read.error());
}

// Trailing commas, bad numbers and literals, unclosed or mismatched containers, bad escapes,
// invalid bytes in strings, stray bytes before a value, comments and text after a value.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictJsonSkipErrorTest,
    ::testing::Values("[1,]", "[1 2]", "01", "1.", "-", "1e", "1e+", ".5", "tru", "nul", "True",
                      "[1].5", "1 .5", "1e5.5", "[}", "[1]]", "{\"k\" 1}", "{1: 2}", "{\"k\": 1,}",
                      "{,}", "\"a\tb\"", "\"\\x\"", "\"\\u12g4\"", "\"\xFF\"", "\"\xC3\"",
                      "\"\xED\xA0\x80\"", "[\"a", "[", "", "'a'", "[1] // note", "\"a\" \"b\"",
                      "\xEF\xBB\xBF"
                      "1",
                      // Nothing in the value that the reader
                      // quotes from: it quotes from the key.
                      "[] .5", "true x", "{} }", "[[]]]", "[\t] .5", "\"a\\\"b\" x"));

// A bracket mismatch after 10,000 open brackets, or a bad token after an out-of-range number, is
// still refused.
TEST(StrictJsonSkippedMemberTest, ALimitOrANumberInASkippedValueDoesNotHideItsError) {
  for (const std::string& value : {std::string(10'000, '[') + "}", std::string("[1e400, x]")}) {
    EXPECT_FALSE(parse_strict_json("{\"x\": " + value + "}", skipping_x())) << value;
  }
}

TEST(StrictJsonSkippedMemberTest, MembersThatAreReadKeepTheLimits) {
  // Skipping "x" does not lift the number limit from "y", so the message names y's number.
  const auto overflow = parse_strict_json(R"({"x": 1e400, "y": 1e400})", skipping_x());
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error(), "number overflow parsing '1e400' at line 1 column 24");
  // "x" here is inside "o", not the outermost object, so it is read and its nesting counts.
  const auto deep =
      parse_strict_json("{\"o\": {\"x\": " + std::string(127, '[') + "}}", skipping_x());
  ASSERT_FALSE(deep);
  // Column 139 is the last bracket: 12 characters before the brackets plus 127 brackets.
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 139");
}

// refusing_path names the one object path where repeats are refused; result is the expected dump
// or error message.
struct RuleCase {
  std::string text;
  std::vector<std::string> refusing_path;  // where the rule refuses repeated keys
  std::string result;                      // the value's dump or the error
};

void PrintTo(const RuleCase& c, std::ostream* os) {
  *os << c.text;
}

class StrictJsonMemberRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(StrictJsonMemberRuleTest, RefusesRepeatedKeysWhereItSays) {
  const RuleCase& c = GetParam();
  const StrictJsonOptions options{
      .refuses_duplicate_keys = {},
      .member_rule = [&c](std::span<const std::string> object_path, std::string_view key) {
        // refuse_duplicate holds only when the whole enclosing path equals refusing_path, with
        // array elements given by index as "1"; every key that starts with "skip" is skipped.
        return MemberRule{
            .refuse_duplicate =
                std::vector<std::string>(object_path.begin(), object_path.end()) == c.refusing_path,
            .skip_value = key.starts_with("skip")};
      }};
  const auto document = parse_strict_json(c.text, options);
  // Success and failure are compared to one string: the dump or the error.
  EXPECT_EQ(document ? document->value().dump() : document.error(), c.result);
}

// In the first case column 10 is the closing quote of the second "a". In the second, only the
// outermost object refuses, so the inner repeat keeps its last value, 2. In the last, repeats are
// refused only in "o", so both "skip" members are skipped and only "b" remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictJsonMemberRuleTest,
    ::testing::Values(
        RuleCase{R"({"a":1,"a":2})", {}, "duplicate field `a` at line 1 column 10"},
        RuleCase{R"({"o":{"a":1,"a":2}})", {}, R"({"o":{"a":2}})"},
        RuleCase{R"({"o":{"a":1,"a":2}})", {"o"}, "duplicate field `a` at line 1 column 15"},
        RuleCase{R"([{"a":1},{"a":1,"a":2}])", {"1"}, "duplicate field `a` at line 1 column 19"},
        // A skipped key given twice is still a key given twice.
        RuleCase{R"({"skip":[1e400],"skip":2})", {}, "duplicate field `skip` at line 1 column 22"},
        RuleCase{R"({"skip":[1e400],"skip":2,"b":3})", {"o"}, R"({"b":3})"}));

}  // namespace
}  // namespace launcher
