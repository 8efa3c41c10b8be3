/*
 * Checks that members a newer configuration might add are skipped whatever their value holds:
 * numbers beyond a double, lone surrogates, or nesting 5,000 to 10,000 deep. The known members
 * around them must still be read in full. Errors that come after such a skipped value must report
 * the same line and column as after an ordinary value.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "config/launcher_config.hpp"
#include "fakes/nested_text.hpp"

namespace launcher {
namespace {

using testing::nested_text;

// A later version's configuration, with `unknown` as the value of a member
// it added at the top and in a realm.
std::string configuration_with(const std::string& unknown) {
  // CRLF line ends and a second realm in array form, so skipping is tested within both realm forms
  // and with line counting over "\r\n".
  return "{\r\n  \"future\": " + unknown +
         ",\r\n  \"homePage\": \"https://www.h.example/\",\r\n"
         "  \"updaterBaseUrl\": \"https://www.h.example/html/updater/\",\r\n"
         "  \"manifestUrl\": \"https://u.h.example/v2/files.xml\",\r\n"
         "  \"realms\": [\r\n    {\"id\": \"a\", \"future\": " +
         unknown +
         ", \"label\": \"A\", \"launchArguments\": [\"-x\"]},\r\n"
         "    [\"b\", \"B\", null, null, null]\r\n  ]\r\n}";
}

struct UnknownValueCase {
  std::string name;
  std::string value;
};

void PrintTo(const UnknownValueCase& c, std::ostream* os) {
  *os << c.name;
}

class LauncherConfigUnknownValueTest : public ::testing::TestWithParam<UnknownValueCase> {};

TEST_P(LauncherConfigUnknownValueTest, StartsWithTheMembersItKnows) {
  const auto config = load_launcher_config_text(configuration_with(GetParam().value));
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->home_page, "https://www.h.example/");
  EXPECT_EQ(config->updater_base_url, "https://www.h.example/html/updater/");
  EXPECT_EQ(config->manifest_url, "https://u.h.example/v2/files.xml");
  ASSERT_EQ(config->realms.size(), 2u);
  EXPECT_EQ(config->realms[0].id, "a");
  EXPECT_EQ(config->realms[0].info_url, "https://www.h.example/html/updater/a.html");
  EXPECT_EQ(config->realms[0].launch_arguments, std::vector<std::string>{"-x"});
  EXPECT_EQ(config->realms[1].label, "B");
}

// The nested known keys would be refused if read (homePage 5, id 1 given twice), so these cases
// pass only if nothing inside an unknown value is read.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherConfigUnknownValueTest,
    ::testing::Values(
        UnknownValueCase{"beyond_a_double", "1e400"},
        UnknownValueCase{"inside_containers", "[-1e400, {\"k\": 1e999}]"},
        UnknownValueCase{"lone_surrogates", R"(["\ud800", {"\udc00": "x\udbff\u0041"}])"},
        UnknownValueCase{"lists_nested_10000_deep", nested_text("[", "", "]", 10'000)},
        UnknownValueCase{"known_keys_nested_10000_deep",
                         nested_text("{\"homePage\": ", "5", "}", 10'000)},
        UnknownValueCase{"repeated_keys_nested_5000_deep",
                         nested_text("[{\"id\": 1,\r\n\"id\": ", "null", "}]", 5'000)}),
    [](const ::testing::TestParamInfo<UnknownValueCase>& param_info) {
      return param_info.param.name;
    });

TEST(LauncherConfigUnknownMemberTest, ReportsAnErrorAfterASkippedValueWhereItStands) {
  // The same error as in the text with a number the reader can hold.
  const auto config = load_launcher_config_text(configuration_with("[\r\n1e400\r\n]") + "\r\n{}");
  const auto expected = load_launcher_config_text(configuration_with("[\r\n1\r\n]") + "\r\n{}");
  ASSERT_FALSE(config);
  ASSERT_FALSE(expected);
  EXPECT_EQ(config.error(), expected.error());

  const auto mistyped = load_launcher_config_text(
      "{\"later\": [\n" + nested_text("[", "1e400", "]", 1'000) + "\n],\n\"homePage\": 5}");
  ASSERT_FALSE(mistyped);
  EXPECT_EQ(mistyped.error(),
            "Failed to parse launcher.config.json: invalid type: integer `5`, expected a string "
            "at line 4 column 13");
}

// Skipping a value does not skip the duplicate-key check on the unknown key itself; column 26 is
// the closing quote of the second "future".
TEST(LauncherConfigUnknownMemberTest, StillRefusesAnUnknownKeyGivenTwice) {
  const auto config = load_launcher_config_text(R"({"future": 1e400, "future": 1})");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(),
            "Failed to parse launcher.config.json: duplicate field `future` at line 1 column 26");
}

}  // namespace
}  // namespace launcher
