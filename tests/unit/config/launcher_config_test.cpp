/*
 * Tests reading launcher configuration text into a home page, an updater base URL, a manifest URL
 * and a list of realms. The text may be an object with named members or an array with the same
 * values by position, and each realm may likewise be an object or an array. Helpers flatten each
 * realm into one line so that whole lists compare at once, and turn a failed parse into a single
 * "error:" line. Case tables cover address fallback, resolving a realm's info page against the
 * updater base, skipping unknown members, and exact refusal messages with line and column.
 */
#include "config/launcher_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {
namespace {

// Every refusal begins with this prefix; the error tables store only the text that follows it.
constexpr std::string_view kErrorStart = "Failed to parse launcher.config.json: ";

// One line per realm, so that a failure shows every field at once.
std::string describe(const Realm& realm) {
  // Fields are joined with " | " and each launch argument is bracketed, so empty fields and
  // arguments with spaces stay visible: an empty id and label give " |  | …/.html |".
  std::string text = realm.id + " | " + realm.label + " | " + realm.info_url + " |";
  for (const std::string& argument : realm.launch_arguments) text += " [" + argument + "]";
  return text;
}

std::vector<std::string> describe(const std::vector<Realm>& realms) {
  std::vector<std::string> lines;
  std::ranges::transform(realms, std::back_inserter(lines),
                         [](const Realm& realm) { return describe(realm); });
  return lines;
}

std::vector<std::string> realms_of(const std::string& text) {
  const auto config = load_launcher_config_text(text);
  // A failed parse becomes one "error: …" line, so a realm comparison fails by showing the message
  // instead of stopping the test.
  if (!config) return {"error: " + config.error()};
  return describe(config->realms);
}

// The compiled-in configuration: two realms take their pages from the updater base, and the test
// realm points at the home page itself.
TEST(CompiledLauncherConfigTest, GivesTheThreeRealmsOnTheWebHost) {
  const auto config = load_launcher_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->home_page, default_home_page());
  EXPECT_EQ(config->updater_base_url, default_updater_base_url());
  const std::string updater(default_updater_base_url());
  const std::string web_root(default_home_page());
  EXPECT_EQ(describe(config->realms),
            (std::vector<std::string>{
                "seasonal | Seasonal | " + updater + "seasonal-responsive.html |",
                "longterm | Long term | " + updater + "longterm-responsive.html |",
                "test | Test Server | " + web_root + " |",
            }));
}

// Every '\n' in the built-in text must follow a '\r'; the at > 0 check keeps a '\n' at byte 0 from
// reading before the text.
TEST(CompiledLauncherConfigTest, HasWindowsLineEnds) {
  const std::string_view text = compiled_launcher_config_text();
  ASSERT_NE(text.find("\r\n"), std::string_view::npos);
  for (std::size_t at = text.find('\n'); at != std::string_view::npos;
       at = text.find('\n', at + 1)) {
    EXPECT_TRUE(at > 0 && text[at - 1] == '\r') << "bare line end at byte " << at;
  }
}

struct AddressCase {
  std::string member;  // written into the object as is; empty for an absent key
  std::string home_page;
  std::string updater_base_url;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
  *os << c.member;
}

class LauncherConfigAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(LauncherConfigAddressTest, KeepsAWebAddressAsWrittenOrFallsBack) {
  const AddressCase& c = GetParam();
  // Braces around the member make an object; an empty member gives "{}", where both addresses are
  // absent.
  const auto config = load_launcher_config_text("{" + c.member + "}");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->home_page, c.home_page);
  EXPECT_EQ(config->updater_base_url, c.updater_base_url);
}

// The defaults as strings, so that the case tables below compare std::string with std::string.
const std::string kHome(default_home_page());
const std::string kUpdater(default_updater_base_url());

// Only absolute http and https addresses are kept, exactly as written including letter case; null,
// empty, relative, schemeless, ftp and mailto values fall back to the defaults.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherConfigAddressTest,
    ::testing::Values(
        AddressCase{"", kHome, kUpdater},
        AddressCase{R"("homePage": null, "updaterBaseUrl": null)", kHome, kUpdater},
        AddressCase{R"("homePage": "HTTPS://Example.Org/Start")", "HTTPS://Example.Org/Start",
                    kUpdater},
        // Kept as written, not as the parser would serialise it ("http://h.example/").
        AddressCase{R"("homePage": "http://h.example")", "http://h.example", kUpdater},
        AddressCase{R"("homePage": "")", kHome, kUpdater},
        AddressCase{R"("homePage": "not an address")", kHome, kUpdater},
        AddressCase{R"("homePage": "www.example.com")", kHome, kUpdater},
        AddressCase{R"("homePage": "ftp://files.example/")", kHome, kUpdater},
        AddressCase{R"("homePage": "mailto:a@b")", kHome, kUpdater},
        AddressCase{R"("updaterBaseUrl": "https://h.example/u")", kHome, "https://h.example/u"},
        AddressCase{R"("updaterBaseUrl": "updater/")", kHome, kUpdater},
        AddressCase{R"("updaterBaseUrl": "ftp://h.example/u/")", kHome, kUpdater}));

struct RealmCase {
  std::string updater_base_url;
  std::string realm;  // one element of "realms"
  std::vector<std::string> expected;
};

void PrintTo(const RealmCase& c, std::ostream* os) {
  *os << c.realm << " on " << c.updater_base_url;
}

class LauncherConfigRealmTest : public ::testing::TestWithParam<RealmCase> {};

// Builds {"updaterBaseUrl": "<base>", "realms": [<realm>]} so that each case varies only the base
// and one realm.
TEST_P(LauncherConfigRealmTest, CompletesOrDropsTheRealm) {
  const RealmCase& c = GetParam();
  EXPECT_EQ(realms_of(R"({"updaterBaseUrl": ")" + c.updater_base_url + R"(", "realms": [)" +
                      c.realm + "]}"),
            c.expected);
}

// Ends in a slash, so a relative page resolves inside "updater/": id "a" gives
// ".../html/updater/a.html".
constexpr std::string_view kBase = "https://h.example/html/updater/";

// With no info page, or an empty or null one, the page is the id plus ".html"; a given page
// resolves like a link ("../news.html" climbs to ".../html/news.html", "/" gives the host root).
// Realms without an id or label, or with a null one, are dropped. In the array form, position 3 is
// the info page and position 5 the launch arguments.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherConfigRealmTest,
    ::testing::Values(
        RealmCase{std::string(kBase),
                  R"({"id": "a", "label": "A"})",
                  {"a | A | https://h.example/html/updater/a.html |"}},
        RealmCase{std::string(kBase),
                  R"({"id": "a", "label": "A", "infoPage": ""})",
                  {"a | A | https://h.example/html/updater/a.html |"}},
        RealmCase{std::string(kBase),
                  R"({"id": "a", "label": "A", "infoPage": null})",
                  {"a | A | https://h.example/html/updater/a.html |"}},
        // Without the final slash "updater" is a file whose folder is "html".
        RealmCase{"https://h.example/html/updater",
                  R"({"id": "a", "label": "A"})",
                  {"a | A | https://h.example/html/a.html |"}},
        RealmCase{"https://h.example/html/updater",
                  R"({"id": "a", "label": "A", "infoPage": "page.html"})",
                  {"a | A | https://h.example/html/page.html |"}},
        RealmCase{std::string(kBase),
                  R"({"id": "a", "label": "A", "infoPage": "/"})",
                  {"a | A | https://h.example/ |"}},
        RealmCase{std::string(kBase),
                  R"({"id": "a", "label": "A", "infoPage": "../news.html"})",
                  {"a | A | https://h.example/html/news.html |"}},
        RealmCase{std::string(kBase),
                  R"({"id": "a", "label": "A", "infoPage": "https://other.example/a"})",
                  {"a | A | https://other.example/a |"}},
        RealmCase{std::string(kBase),
                  R"({"id": "a", "label": "A", "launchExecutable": "system/l2.exe",
                      "launchArguments": ["-x", "y z"]})",
                  {"a | A | https://h.example/html/updater/a.html | [-x] [y z]"}},
        // Empty texts are present.
        RealmCase{std::string(kBase),
                  R"({"id": "", "label": ""})",
                  {" |  | https://h.example/html/updater/.html |"}},
        RealmCase{std::string(kBase),
                  R"(["a", "A", null, "system/l2.exe", ["-v"]])",
                  {"a | A | https://h.example/html/updater/a.html | [-v]"}},
        RealmCase{std::string(kBase), R"({"id": "a"})", {}},
        RealmCase{std::string(kBase), R"({"id": "a", "label": null})", {}},
        RealmCase{std::string(kBase), R"({"label": "A"})", {}},
        RealmCase{std::string(kBase), R"([null, "A", null, null, null])", {}},
        // Pages that do not resolve leave the realm without a page to show.
        RealmCase{std::string(kBase), R"({"id": "a", "label": "A", "infoPage": "a\nb"})", {}},
        RealmCase{
            std::string(kBase), R"({"id": "a", "label": "A", "infoPage": "mailto:a@b"})", {}}));

// Dropping the realm without an id does not stop the ones after it; the repeated id "x" is kept
// twice, in the order written.
TEST(LauncherConfigTest, KeepsTheOrderAndRepeatedIdsOfTheRealmsItKeeps) {
  EXPECT_EQ(realms_of(R"({"updaterBaseUrl": "https://h.example/", "realms": [
                           {"id": "x", "label": "first"},
                           {"label": "no id"},
                           {"id": "x", "label": "second"},
                           {"id": "y", "label": "third"}]})"),
            (std::vector<std::string>{"x | first | https://h.example/x.html |",
                                      "x | second | https://h.example/x.html |",
                                      "y | third | https://h.example/y.html |"}));
}

TEST(LauncherConfigTest, HasNoRealmsWithoutARealmList) {
  // An absent, null or empty realm list all give no realms, and none of them is an error.
  for (const std::string text : {R"({})", R"({"realms": null})", R"({"realms": []})"}) {
    EXPECT_EQ(realms_of(text), std::vector<std::string>{}) << text;
  }
}

// The same values by position: home page, updater base, manifest URL, realms. Each field is then
// compared with the object form, and two realms must come out of both.
TEST(LauncherConfigTest, ReadsTheArrayFormLikeTheObjectForm) {
  const auto from_array = load_launcher_config_text(
      R"(["https://a.example/", "https://b.example/u/", "https://c.example/files.xml",
          [{"id": "s", "label": "S"}, ["t", "T", "t.html", null, ["-t"]]]])");
  const auto from_object = load_launcher_config_text(
      R"({"realms": [{"id": "s", "label": "S"},
                     {"id": "t", "label": "T", "infoPage": "t.html", "launchArguments": ["-t"]}],
          "manifestUrl": "https://c.example/files.xml",
          "updaterBaseUrl": "https://b.example/u/",
          "homePage": "https://a.example/"})");
  ASSERT_TRUE(from_array) << from_array.error();
  ASSERT_TRUE(from_object) << from_object.error();
  EXPECT_EQ(from_array->home_page, "https://a.example/");
  EXPECT_EQ(from_array->home_page, from_object->home_page);
  EXPECT_EQ(from_array->updater_base_url, from_object->updater_base_url);
  EXPECT_EQ(from_array->manifest_url, from_object->manifest_url);
  EXPECT_EQ(describe(from_array->realms), describe(from_object->realms));
  EXPECT_EQ(describe(from_array->realms).size(), 2u);
}

// Four nulls count as four absent members, so the defaults apply and there are no realms.
TEST(LauncherConfigTest, ReadsAnArrayOfNullsAsNothingGiven) {
  const auto config = load_launcher_config_text("[null, null, null, null]");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->home_page, kHome);
  EXPECT_EQ(config->updater_base_url, kUpdater);
  EXPECT_TRUE(config->realms.empty());
}

struct UnknownKeyCase {
  std::string top_level;  // members put before the known ones, each with its comma
  std::string in_realm;
};

void PrintTo(const UnknownKeyCase& c, std::ostream* os) {
  *os << c.top_level << c.in_realm;
}

class LauncherConfigUnknownKeyTest : public ::testing::TestWithParam<UnknownKeyCase> {};

// Unknown members go before the known ones, at the top level and inside the realm, so skipping
// them must leave the reader in place for what follows.
TEST_P(LauncherConfigUnknownKeyTest, SkipsWhatItDoesNotKnow) {
  const std::string text = "{" + GetParam().top_level +
                           R"("updaterBaseUrl": "https://h.example/", "realms": [{"id": "a", )" +
                           GetParam().in_realm + R"("label": "A"}]})";
  EXPECT_EQ(realms_of(text), (std::vector<std::string>{"a | A | https://h.example/a.html |"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherConfigUnknownKeyTest,
    ::testing::Values(UnknownKeyCase{R"("extra": 1, )", ""},
                      UnknownKeyCase{R"("extra": "x", )", ""},
                      UnknownKeyCase{R"("extra": null, )", ""},
                      UnknownKeyCase{R"("extra": -0.5, )", ""},
                      UnknownKeyCase{R"("extra": [true, [{}]], )", ""},
                      // Repeated keys inside a skipped value are not read, so not refused.
                      UnknownKeyCase{R"("extra": {"k": 1, "k": 2}, )", ""},
                      // "/3/0" is where a realm stands in the array form, not here.
                      UnknownKeyCase{R"("3": [{"k": 1, "k": 2}], )", ""},
                      UnknownKeyCase{"", R"("note": {"k": [1], "k": 2}, )"},
                      // A surrogate escape without its pair is a JSON string all the same.
                      UnknownKeyCase{R"("\ud800": "\udc00", )",
                                     R"("note\udbff": ["\ud800\u0041"], )"}));

struct ErrorCase {
  std::string text;
  std::string error;  // after "Failed to parse launcher.config.json: "
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.text;
}

class LauncherConfigErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// The whole message must match. The column is that of the offending value's last character: in
// {"homePage": -1.5} the number spans columns 14 to 17, and 17 is reported.
TEST_P(LauncherConfigErrorTest, RefusesTheText) {
  const auto config = load_launcher_config_text(GetParam().text);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), std::string(kErrorStart) + GetParam().error);
}

// The top-level array must have exactly 4 elements and an array realm exactly 5; a duplicate key
// is placed at the closing quote of its second occurrence.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherConfigErrorTest,
    ::testing::Values(
        ErrorCase{R"(["https://a.example/", null, null])",
                  "invalid length 3, expected 4 elements at line 1 column 34"},
        ErrorCase{R"([null,null,null,null,null])",
                  "invalid length 5, expected 4 elements at line 1 column 26"},
        // An element of the wrong type is met before the count is known.
        ErrorCase{R"(["https://a.example/", 5])",
                  "invalid type: integer `5`, expected a string at line 1 column 24"},
        ErrorCase{R"({"realms":[["a","A",null,null,null,null]]})",
                  "invalid length 6, expected 5 elements at line 1 column 40"},
        ErrorCase{R"({"realms":[["a","A",null,null]]})",
                  "invalid length 4, expected 5 elements at line 1 column 30"},
        ErrorCase{"{\n"
                  "  \"homePage\": \"https://a.example/\",\n"
                  "  \"homePage\": \"https://b.example/\"\n"
                  "}",
                  "duplicate field `homePage` at line 3 column 12"},
        ErrorCase{R"({"realms":[{"id":"a","id":"b"}]})",
                  "duplicate field `id` at line 1 column 25"},
        ErrorCase{R"([null,null,null,[{"label":"A","label":"B"}]])",
                  "duplicate field `label` at line 1 column 37"},
        ErrorCase{R"({"homePage": 5})",
                  "invalid type: integer `5`, expected a string at line 1 column 14"},
        ErrorCase{R"({"homePage": -1.5})",
                  "invalid type: floating point `-1.5`, expected a string at line 1 column 17"},
        ErrorCase{R"({"homePage": true})",
                  "invalid type: boolean `true`, expected a string at line 1 column 17"},
        ErrorCase{R"({"homePage": ["x"]})",
                  "invalid type: sequence, expected a string at line 1 column 18"},
        ErrorCase{R"({"manifestUrl": {}})",
                  "invalid type: map, expected a string at line 1 column 18"},
        ErrorCase{R"({"realms": "x"})",
                  "invalid type: string \"x\", expected a sequence at line 1 column 14"},
        ErrorCase{R"([null, null, null, "x"])",
                  "invalid type: string \"x\", expected a sequence at line 1 column 22"},
        ErrorCase{R"({"realms": [5]})",
                  "invalid type: integer `5`, expected an object or an "
                  "array at line 1 column 13"},
        ErrorCase{R"({"realms": [{"id": "a", "label": "A", "launchArguments": ["x", 1]}]})",
                  "invalid type: integer `1`, expected a string at line 1 column 64"},
        ErrorCase{R"({"realms": [{"launchArguments": "-x"}]})",
                  "invalid type: string \"-x\", expected a sequence at line 1 column 36"},
        ErrorCase{"5",
                  "invalid type: integer `5`, expected an object or an array at line 1 "
                  "column 1"},
        ErrorCase{R"("a\"b")",
                  "invalid type: string \"a\\\"b\", expected an object or an array "
                  "at line 1 column 6"},
        ErrorCase{"null",
                  "invalid type: null, expected an object or an array at line 1 column 4"}));

// Syntax errors are checked by prefix only, since the reader appends its own description after the
// place.
class LauncherConfigSyntaxErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LauncherConfigSyntaxErrorTest, RefusesWithTheReadersPlace) {
  const auto config = load_launcher_config_text(GetParam().text);
  ASSERT_FALSE(config);
  EXPECT_TRUE(config.error().starts_with(std::string(kErrorStart) + GetParam().error))
      << config.error();
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherConfigSyntaxErrorTest,
                         ::testing::Values(ErrorCase{R"({"homePage": "https://a.example/"} x)",
                                                     "parse error at line 1, column 36: "},
                                           ErrorCase{"{}\r\n{}",
                                                     "parse error at line 2, column 1: "},
                                           ErrorCase{"", "parse error at line 1, column 1: "},
                                           // Where a value is read, it is refused as ever.
                                           ErrorCase{R"({"homePage": "https://a.example/\ud800"})",
                                                     "parse error at line 1, column 39: "},
                                           ErrorCase{R"({"homePage": "https://a.example/",})",
                                                     "parse error at line 1, column 35: "}));

}  // namespace
}  // namespace launcher
