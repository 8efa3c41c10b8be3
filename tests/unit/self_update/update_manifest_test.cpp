/*
 * Table-driven tests for parse_update_manifest. Accepted bodies must give the expected version,
 * url and sha256. Refused bodies must fail with an error whose text contains a given fragment. A
 * body is either a JSON object with named members or an array that holds the values by position:
 * version, then url, then sha256. PrintTo labels each row with its escaped body. describe renders
 * a manifest as one string, so a mismatch shows all three members at once.
 */
#include "self_update/update_manifest.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace launcher {
namespace {

// One accepted input: the raw body and the manifest it must parse to.
struct ManifestCase {
  std::string body;
  UpdateManifest expected;
};

// gtest prints the parameter through this overload. Printing the escaped body identifies a failing
// row, even when the body holds whitespace or control bytes.
void PrintTo(const ManifestCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.body);
}

// Quotes a present value and writes none for an absent one. That way an empty string and a missing
// member read differently in a failure.
std::string describe(const std::optional<std::string>& value) {
  return value ? "\"" + *value + "\"" : "none";
}

// The expected and actual manifests are compared as these texts, so a mismatch prints every member
// side by side.
std::string describe(const UpdateManifest& manifest) {
  return "version \"" + manifest.version + "\", url " + describe(manifest.url) + ", sha256 " +
         describe(manifest.sha256);
}

class AcceptedUpdateManifestTest : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(AcceptedUpdateManifestTest, ReadsEveryMember) {
  const ManifestCase& c = GetParam();
  const auto manifest = parse_update_manifest(c.body);
  // ASSERT ends the case on failure, so the dereference below never runs on an error result. The
  // streamed message shows why parsing refused.
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(describe(*manifest), describe(c.expected));
}

// Builds an expected manifest. url and sha256 default to absent.
UpdateManifest manifest(std::string version, std::optional<std::string> url = std::nullopt,
                        std::optional<std::string> sha256 = std::nullopt) {
  return {.version = std::move(version), .url = std::move(url), .sha256 = std::move(sha256)};
}

// Expected result for each row where the version is the only member with a value. This covers
// explicit nulls, unknown members and surrounding whitespace.
const UpdateManifest kVersionOnly = manifest("0.6.0");

// The rows cover member order, explicit nulls, unknown members repeated at the top level or inside
// a nested object, and unjudged values. They also cover the array form with one to three values
// and leading or trailing whitespace. In the array form, a null in the url slot still lets a
// sha256 follow it.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedUpdateManifestTest,
    ::testing::Values(
        ManifestCase{R"({"version":"0.6.0"})", kVersionOnly},
        ManifestCase{R"({"version":"0.6.0","url":null,"sha256":null})", kVersionOnly},
        ManifestCase{R"({"sha256":"ab12","url":"https://x/y","version":"0.6.0"})",
                     manifest("0.6.0", "https://x/y", "ab12")},
        ManifestCase{R"({"version":"0.6.0","notes":{"a":[1,2]}})", kVersionOnly},
        ManifestCase{R"({"notes":1,"version":"0.6.0","notes":"again"})", kVersionOnly},
        // Only the description's own members are guarded against repeats.
        ManifestCase{R"({"version":"0.6.0","notes":{"url":1,"url":2}})", kVersionOnly},
        // Nothing here judges the values; that is up to whoever uses them.
        ManifestCase{R"({"version":"not a version","sha256":"zz"})",
                     manifest("not a version", std::nullopt, "zz")},
        ManifestCase{R"(["0.6.0"])", kVersionOnly},
        ManifestCase{R"(["0.6.0","https://x/y"])", manifest("0.6.0", "https://x/y")},
        ManifestCase{R"(["0.6.0",null,"ab"])", manifest("0.6.0", std::nullopt, "ab")},
        ManifestCase{"{\"version\":\"0.6.0\"}\n  ", kVersionOnly},
        ManifestCase{" \t\r\n[\"0.6.0\"]\r\n", kVersionOnly}));

// One refused input and the fragment its error must contain. Matching only a fragment leaves the
// rest of the message free.
struct RefusedCase {
  std::string body;
  std::string_view error_part;  // a piece of the refusal that names the actual fault
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.body);
}

class RefusedUpdateManifestTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedUpdateManifestTest, SaysWhy) {
  const RefusedCase& c = GetParam();
  const auto manifest = parse_update_manifest(c.body);
  // The streamed text is evaluated only if parsing wrongly succeeds, so it never dereferences an
  // error result.
  ASSERT_FALSE(manifest) << "read as " << describe(*manifest);
  // find returns npos when the fragment is absent. That fails the expectation and prints the whole
  // error.
  EXPECT_NE(manifest.error().find(c.error_part), std::string::npos) << manifest.error();
}

// The refusals cover: repeated known members (even two nulls), wrong member types, a missing
// version, arrays of 0 or 4 values, a top level that is neither an object nor an array, content
// after the value, syntax errors, ill-formed UTF-8 and an empty body. In the version 6 row, column
// 12 is the 6: the brace, the quoted seven-letter key and the colon take columns 1 to 11.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedUpdateManifestTest,
    ::testing::Values(
        RefusedCase{R"({"version":"0.6.0","version":"0.7.0"})", "duplicate field `version`"},
        RefusedCase{R"({"version":"0.6.0","url":"a","url":"b"})", "duplicate field `url`"},
        RefusedCase{R"({"version":"0.6.0","url":null,"url":null})", "duplicate field `url`"},
        RefusedCase{R"({"sha256":"a","version":"0.6.0","sha256":"a"})", "duplicate field `sha256`"},
        RefusedCase{R"({"version":6})", "`version` is not a string at line 1 column 12"},
        RefusedCase{R"({"version":null})", "`version` is not a string"},
        RefusedCase{R"({"version":"0.6.0","url":{}})", "`url` is neither a string nor null"},
        RefusedCase{R"({"version":"0.6.0","sha256":12})", "`sha256` is neither a string nor null"},
        RefusedCase{R"({"url":"https://x/y"})", "`version` is missing"},
        RefusedCase{R"({})", "`version` is missing"}, RefusedCase{R"([])", "holds 0 values"},
        RefusedCase{R"(["0.6.0",null,null,null])", "holds 4 values"},
        RefusedCase{R"([6,"https://x/y"])", "`version` is not a string"},
        RefusedCase{R"(["0.6.0",true])", "`url` is neither a string nor null"},
        RefusedCase{R"("0.6.0")", "neither an object nor an array"},
        RefusedCase{R"(6)", "neither an object nor an array"},
        RefusedCase{R"(null)", "neither an object nor an array"},
        RefusedCase{R"({"version":"0.6.0"}x)", "expected end of input"},
        RefusedCase{R"({"version":"0.6.0"}{"version":"0.6.0"})", "expected end of input"},
        RefusedCase{R"({"version":"0.6.0",})", "syntax error"},
        RefusedCase{R"({"version":'0.6.0'})", "syntax error"},
        RefusedCase{"{\"version\":\"0.6\xFF\"}", "ill-formed UTF-8"},
        RefusedCase{"{\"version\":\"0.6.0\",\"notes\":\"\xC3\"}", "ill-formed UTF-8"},
        RefusedCase{"", "unexpected end of input"}));

}  // namespace
}  // namespace launcher
