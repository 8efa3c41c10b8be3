#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "fakes/replacement_character.hpp"
#include "support/strict_json.hpp"

namespace launcher {
namespace {

constexpr std::string_view kUnreadable = "<unreadable>";
using testing::kReplacement;

// Skips the members whose key starts with "skip", wherever they stand.
StrictJsonOptions skipping(const LoneSurrogates lone_surrogates) {
  return {.refuses_duplicate_keys = {},
          .member_rule =
              [](std::span<const std::string>, std::string_view key) {
                return MemberRule{.refuse_duplicate = false, .skip_value = key.starts_with("skip")};
              },
          .lone_surrogates = lone_surrogates};
}

std::string read_as(const std::string& text, const LoneSurrogates lone_surrogates) {
  const auto document = parse_strict_json(text, skipping(lone_surrogates));
  return document ? document->value().dump() : std::string(kUnreadable);
}

struct SurrogateCase {
  std::string name;
  std::string text;
  std::string refused;   // the value's dump, or kUnreadable
  std::string replaced;  // the same where they are replaced
};

void PrintTo(const SurrogateCase& c, std::ostream* os) {
  *os << c.name;
}

class StrictJsonLoneSurrogateTest : public ::testing::TestWithParam<SurrogateCase> {};

TEST_P(StrictJsonLoneSurrogateTest, AreSkippedWithTheirMemberAndReadAsTheOptionsSay) {
  EXPECT_EQ(read_as(GetParam().text, LoneSurrogates::refused), GetParam().refused);
  EXPECT_EQ(read_as(GetParam().text, LoneSurrogates::replaced), GetParam().replaced);
}

const std::string kUnreadableText(kUnreadable);

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictJsonLoneSurrogateTest,
    ::testing::Values(
        SurrogateCase{"high", R"({"a":"\ud800"})", kUnreadableText,
                      "{\"a\":\"" + kReplacement + "\"}"},
        SurrogateCase{"high_in_capitals_at_the_end", R"({"a":"x\uDBFF"})", kUnreadableText,
                      "{\"a\":\"x" + kReplacement + "\"}"},
        SurrogateCase{"low", R"({"a":"x\udc00y"})", kUnreadableText,
                      "{\"a\":\"x" + kReplacement + "y\"}"},
        SurrogateCase{"high_then_an_escape_that_is_no_low", R"({"a":"\ud800\u0041"})",
                      kUnreadableText, "{\"a\":\"" + kReplacement + "A\"}"},
        SurrogateCase{"high_then_a_pair", R"({"a":"\ud800\ud83d\ude00"})", kUnreadableText,
                      "{\"a\":\"" + kReplacement + "\xF0\x9F\x98\x80\"}"},
        SurrogateCase{"two_highs", R"({"a":"\ud800\ud800"})", kUnreadableText,
                      "{\"a\":\"" + kReplacement + kReplacement + "\"}"},
        SurrogateCase{"low_then_high", R"({"a":"\udc00\ud800"})", kUnreadableText,
                      "{\"a\":\"" + kReplacement + kReplacement + "\"}"},
        SurrogateCase{"in_a_key", R"({"\ud800":1})", kUnreadableText,
                      "{\"" + kReplacement + "\":1}"},
        SurrogateCase{"in_a_list", R"(["\udfff"])", kUnreadableText, "[\"" + kReplacement + "\"]"},
        SurrogateCase{"after_a_skipped_one", R"({"skip":"\ud800","a":"\udc00"})", kUnreadableText,
                      "{\"a\":\"" + kReplacement + "\"}"},
        // What is no lone surrogate is read as ever, whatever the options.
        SurrogateCase{"a_pair", R"({"a":"\uD83D\uDE00"})", "{\"a\":\"\xF0\x9F\x98\x80\"}",
                      "{\"a\":\"\xF0\x9F\x98\x80\"}"},
        SurrogateCase{"an_escaped_reverse_solidus", R"({"a":"\\ud800"})", R"({"a":"\\ud800"})",
                      R"({"a":"\\ud800"})"},
        SurrogateCase{"replacement_character_escaped", R"({"a":"\ufffd"})",
                      "{\"a\":\"" + kReplacement + "\"}", "{\"a\":\"" + kReplacement + "\"}"},
        // A skipped member holds whatever the grammar allows.
        SurrogateCase{"in_a_skipped_value", R"({"skip":"\ud800","a":1})", R"({"a":1})",
                      R"({"a":1})"},
        SurrogateCase{"in_a_skipped_key", R"({"skip\udc00":[1],"a":1})", R"({"a":1})",
                      R"({"a":1})"},
        SurrogateCase{"deep_in_a_skipped_value",
                      R"({"skip":{"\udc00":["\ud800\u0041", {"k": "\udbff"}]},"a":1})",
                      R"({"a":1})", R"({"a":1})"},
        SurrogateCase{"in_a_skipped_value_nested_in_a_read_one",
                      R"({"o":{"skip":"\ud800","b":[2]}})", R"({"o":{"b":[2]}})",
                      R"({"o":{"b":[2]}})"},
        // Still refused: what is no JSON at all.
        SurrogateCase{"an_escape_cut_short", R"({"skip":"\ud80"})", kUnreadableText,
                      kUnreadableText},
        SurrogateCase{"an_escape_outside_a_string", R"({"a":\ud800})", kUnreadableText,
                      kUnreadableText}),
    [](const ::testing::TestParamInfo<SurrogateCase>& param_info) {
      return param_info.param.name;
    });

// Where they are refused, the message is the reader's own, as it was before
// lone surrogates in skipped members were allowed: the same as for the text
// with a plain escape in place of the skipped one.
TEST(StrictJsonLoneSurrogateTest, ARefusalGivesTheReadersOwnMessage) {
  const auto refused = parse_strict_json("{\"skip\": \"\\ud800\",\n \"a\": \"x\\udc00\"}",
                                         skipping(LoneSurrogates::refused));
  const auto plain = parse_strict_json("{\"skip\": \"\\u0041\",\n \"a\": \"x\\udc00\"}",
                                       skipping(LoneSurrogates::refused));
  ASSERT_FALSE(refused);
  ASSERT_FALSE(plain);
  EXPECT_EQ(refused.error(), plain.error());
  EXPECT_EQ(refused.error(),
            "parse error at line 2, column 14: syntax error while parsing value - invalid string: "
            "surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF; last read: '\"x\\udc00'");

  const auto key =
      parse_strict_json(R"({"skip": "\ud800", "k\ud800": 1})", skipping(LoneSurrogates::refused));
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(),
            "parse error at line 1, column 28: syntax error while parsing object key - invalid "
            "string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: "
            "'\"k\\ud800\"'; expected string literal");
}

}  // namespace
}  // namespace launcher
