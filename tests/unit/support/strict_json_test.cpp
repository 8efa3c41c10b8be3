#include "support/strict_json.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/text.hpp"

namespace launcher {
namespace {

using namespace std::string_view_literals;

TEST(StrictJsonTest, KeepsKeyOrderAndValueKinds) {
  const auto document =
      parse_strict_json(R"({"b": [1, -2, 2.5, "x\u00e9\u0000", true, null, {}], "a": {}})");
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->value().dump(),
            "{\"b\":[1,-2,2.5,\"x\xC3\xA9\\u0000\",true,null,{}],\"a\":{}}");
  EXPECT_TRUE(document->value()["b"][0].is_number_unsigned());
  EXPECT_TRUE(document->value()["b"][1].is_number_integer());
}

TEST(StrictJsonTest, AcceptsWhiteSpaceAroundTheValue) {
  const auto document = parse_strict_json(" \t\r\n[1] \r\n\t");
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->value(), OrderedJson::array({1}));
}

struct PositionCase {
  std::string_view text;
  std::string_view pointer;
  TextPosition expected;
};

void PrintTo(const PositionCase& c, std::ostream* os) {
  *os << c.text << " at " << c.pointer;
}

class StrictJsonPositionTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(StrictJsonPositionTest, PointsAtTheEndOfTheValue) {
  const PositionCase& c = GetParam();
  const auto document = parse_strict_json(c.text);
  ASSERT_TRUE(document) << document.error();
  const TextPosition position = document->position_of(JsonPointer(std::string(c.pointer)));
  EXPECT_EQ(position.line, c.expected.line);
  EXPECT_EQ(position.column, c.expected.column);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictJsonPositionTest,
    ::testing::Values(
        // A string ends on its closing quote, a container on its bracket.
        PositionCase{R"({"a": "x"})", "/a", {1, 9}}, PositionCase{R"({"a": "x"})", "", {1, 10}},
        PositionCase{"[true, null]", "/0", {1, 5}}, PositionCase{"[true, null]", "/1", {1, 11}},
        // A number ends on its last digit even though the reader looked one further.
        PositionCase{"[1, 22]", "/0", {1, 2}}, PositionCase{"[1, 22]", "/1", {1, 6}},
        PositionCase{"[1\n]", "/0", {1, 2}}, PositionCase{"42", "", {1, 2}},
        PositionCase{"-1.5e3 ", "", {1, 6}},
        PositionCase{"{\r\n  \"a\": {\r\n    \"b\": 1\r\n  }\r\n}", "/a/b", {3, 10}},
        PositionCase{"{\r\n  \"a\": {\r\n    \"b\": 1\r\n  }\r\n}", "/a", {4, 3}},
        PositionCase{"{\r\n  \"a\": {\r\n    \"b\": 1\r\n  }\r\n}", "", {5, 1}},
        // Columns count bytes, not characters.
        PositionCase{"{\"\xC3\xA9\": \"\xC3\xBC\"}", "/\xC3\xA9", {1, 11}},
        PositionCase{R"({"a/b": 1, "m~n": 2})", "/a~1b", {1, 9}},
        PositionCase{R"({"a/b": 1, "m~n": 2})", "/m~0n", {1, 19}},
        PositionCase{R"({"a": 1})", "/missing", {1, 1}}));

struct DuplicateCase {
  std::string_view text;
  const char* refusing;  // the one object location that refuses; null for no rule at all
  std::expected<std::string, std::string> result;  // the value's dump or the error
};

void PrintTo(const DuplicateCase& c, std::ostream* os) {
  *os << c.text;
}

class StrictJsonDuplicateTest : public ::testing::TestWithParam<DuplicateCase> {};

TEST_P(StrictJsonDuplicateTest, RefusesOnlyWhereAsked) {
  const DuplicateCase& c = GetParam();
  StrictJsonOptions options;
  if (c.refusing != nullptr) {
    options.refuses_duplicate_keys = [&c](const JsonPointer& location, std::string_view) {
      return location.to_string() == c.refusing;
    };
  }
  const auto document = parse_strict_json(c.text, options);
  if (c.result) {
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(document->value().dump(), *c.result);
  } else {
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error(), c.result.error());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictJsonDuplicateTest,
    ::testing::Values(
        // The last value wins and keeps the place of the first.
        DuplicateCase{R"({"a":1,"b":2,"a":3})", nullptr, R"({"a":3,"b":2})"},
        DuplicateCase{R"({"a":1,"b":2,"a":3})", "/x", R"({"a":3,"b":2})"},
        DuplicateCase{R"({"a":1,"b":2,"a":3})", "",
                      std::unexpected("duplicate field `a` at line 1 column 16")},
        DuplicateCase{R"({"o":{"k":1,"k":2},"p":{"k":1,"k":2}})", "/p",
                      std::unexpected("duplicate field `k` at line 1 column 33")},
        DuplicateCase{R"({"o":{"k":1,"k":2},"p":{"k":1,"k":2}})", "/o",
                      std::unexpected("duplicate field `k` at line 1 column 15")},
        DuplicateCase{R"({"o":{"k":1,"k":2}})", "", R"({"o":{"k":2}})"},
        DuplicateCase{R"([{"k":1,"k":2},{"k":1,"k":2}])", "/1",
                      std::unexpected("duplicate field `k` at line 1 column 25")},
        // The same name in an object and in its member is no repetition.
        DuplicateCase{R"({"a":{"a":1}})", "", R"({"a":{"a":1}})"},
        DuplicateCase{"{\"a\":1,\r\n\"a\":2}", "",
                      std::unexpected("duplicate field `a` at line 2 column 3")}));

TEST(StrictJsonTest, ARepeatedKeyForgetsWhereTheValueItReplacesStood) {
  const auto document = parse_strict_json(R"({"a":{"x":1},"a":2})");
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->value().dump(), R"({"a":2})");
  EXPECT_EQ(document->position_of(JsonPointer("/a/x")).column, 1u);
  EXPECT_EQ(document->position_of(JsonPointer("/a")).column, 18u);
}

struct ErrorCase {
  std::string_view text;
  std::string_view error_start;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.text;
}

class StrictJsonErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(StrictJsonErrorTest, RefusesWithThePlaceItStopped) {
  const auto document = parse_strict_json(GetParam().text);
  ASSERT_FALSE(document);
  EXPECT_TRUE(document.error().starts_with(GetParam().error_start)) << document.error();
  // The message goes in front of the player, inside JSON if need be.
  EXPECT_TRUE(is_valid_utf8(document.error())) << document.error();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictJsonErrorTest,
    ::testing::Values(ErrorCase{"", "parse error at line 1, column 1: "},
                      ErrorCase{"  \r\n ", "parse error at line 2, column 2: "},
                      ErrorCase{R"({"a":1} x)", "parse error at line 1, column 9: "},
                      ErrorCase{"[1] [2]", "parse error at line 1, column 5: "},
                      ErrorCase{"[1,]", "parse error at line 1, column 4: "},
                      ErrorCase{"{\"a\":1,}", "parse error at line 1, column 8: "},
                      ErrorCase{"// note\n1", "parse error at line 1, column 1: "},
                      ErrorCase{"'a'", "parse error at line 1, column 1: "},
                      ErrorCase{"01", "parse error at line 1, column 2: "},
                      ErrorCase{"NaN", "parse error at line 1, column 1: "},
                      ErrorCase{"[1,\n2,\n  x]", "parse error at line 3, column 3: "},
                      ErrorCase{"\"\xFF\"", "parse error at line 1, column 2: "},
                      ErrorCase{"\"\xC3\"", "parse error at line 1, column 3: "},
                      ErrorCase{"[1]\xFF", "parse error at line 1, column 4: "},
                      ErrorCase{R"("\ud800")", "parse error at line 1, column 8: "},
                      ErrorCase{"\"a\tb\"", "parse error at line 1, column 3: "},
                      // A byte order mark is not white space.
                      ErrorCase{"\xEF\xBB\xBF{}", "parse error at line 1, column 1: "},
                      ErrorCase{"[1e400]", "number overflow parsing '1e400' at line 1 column 7"}));

TEST(StrictJsonTest, LimitsHowDeepValuesNest) {
  const std::string deepest = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse_strict_json(deepest));

  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  const auto refused = parse_strict_json(too_deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "recursion limit exceeded at line 1 column 129");

  // Unlimited, every one of these values would store a pointer text as long
  // as its depth.
  EXPECT_FALSE(parse_strict_json(std::string(1'000'000, '[')));
}

TEST(StrictJsonTest, AFailingRuleBecomesAnError) {
  const StrictJsonOptions options{
      .refuses_duplicate_keys = [](const JsonPointer&, std::string_view) -> bool {
        throw std::runtime_error("rule failed");
      }};
  const auto document = parse_strict_json(R"({"a":1,"a":2})", options);
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error(), "rule failed");
}

}  // namespace
}  // namespace launcher
