/*
 * Tests the launcher's update check in two layers. judge_release compares a release body with the
 * installed version 0.5.0 and gives either no update, an offered LauncherUpdate or an exact error
 * text. run_version_check fetches the body over HTTPS and records the outcome in the
 * LauncherContext state. VersionCheckTest serves files from a temporary folder through a loopback
 * HTTPS server. Each test publishes a body, calls check(), then inspects the state, the server's
 * recorded requests and the last launch-log line.
 */
#include "self_update/version_check.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "config/launcher_config.hpp"
#include "fakes/https_test_server.hpp"
#include "fakes/launch_log_messages.hpp"
#include "fakes/temp_folder.hpp"
#include "loopback_certificates.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::Fault;
using testing::HttpsTestServer;
using testing::TempFolder;
using testing::write_file;

// Download address given to judge_release and run_version_check for a release that names no url.
// offered() uses it as its default.
constexpr std::string_view kDefaultUrl = "https://update.brackwater.example/v2/launcher";

// One row: a body plus either the exact error or the expected update. When both are absent, the
// installed version counts as current.
struct JudgeCase {
  std::string body;
  std::optional<std::string> error;      // the failure text
  std::optional<LauncherUpdate> update;  // when it succeeds
};

// Prints the raw body as the row's label in gtest output.
void PrintTo(const JudgeCase& c, std::ostream* os) {
  *os << c.body;
}

class JudgeReleaseTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeReleaseTest, ComparesTheReleaseWithTheInstalledVersion) {
  const JudgeCase& c = GetParam();
  // The installed version is 0.5.0 for every row, so rows at or below it expect no update.
  const auto verdict = judge_release(c.body, "0.5.0", kDefaultUrl);
  if (c.error) {
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error(), *c.error);
  } else {
    ASSERT_TRUE(verdict) << verdict.error();
    // Compares the whole optional. A row expecting none therefore fails if any update is offered.
    EXPECT_EQ(verdict->update, c.update);
  }
}

// Expected offer. The url defaults to the default download address, which is what a manifest
// without a url yields.
LauncherUpdate offered(std::string version, std::string url = std::string(kDefaultUrl),
                       std::optional<std::string> sha256 = std::nullopt) {
  return {.version = std::move(version), .url = std::move(url), .sha256 = std::move(sha256)};
}

// Exact error texts shared by several rows below.
const std::string kNotSemantic = "manifest version is not valid semantic versioning";
const std::string kNotHttps = "manifest download URL must use HTTPS";
const std::string kUndecodable = "invalid update manifest: error decoding response body";

// Build metadata and a pre-release of 0.5.0 do not count as newer. An older 0.4.9 gives no update,
// and its plain-http url is not refused. 0.10.0 beats 0.5.0 because parts compare as numbers. A v
// prefix, two or four parts, or a leading space is not semantic versioning. A duplicate version, a
// non-string version and non-JSON all give the undecodable text.
INSTANTIATE_TEST_SUITE_P(
    Releases, JudgeReleaseTest,
    ::testing::Values(
        JudgeCase{R"({"version":"0.5.0"})", std::nullopt, std::nullopt},
        JudgeCase{R"({"version":"0.5.0+7"})", std::nullopt, std::nullopt},
        JudgeCase{R"({"version":"0.5.0-rc.1"})", std::nullopt, std::nullopt},
        JudgeCase{R"({"version":"0.4.9","url":"http://plain.example/old"})", std::nullopt,
                  std::nullopt},
        JudgeCase{R"({"version":"0.5.1-beta","url":"https://x.example/l","sha256":"AB"})",
                  std::nullopt, offered("0.5.1-beta", "https://x.example/l", "AB")},
        JudgeCase{R"({"version":"0.10.0","url":null})", std::nullopt, offered("0.10.0")},
        JudgeCase{R"(["0.6.0"])", std::nullopt, offered("0.6.0")},
        JudgeCase{R"({"version":"0.6.0","notes":{"any":[1]}})", std::nullopt, offered("0.6.0")},
        JudgeCase{R"({"version":"v0.6.0"})", kNotSemantic, std::nullopt},
        JudgeCase{R"({"version":"0.6"})", kNotSemantic, std::nullopt},
        JudgeCase{R"({"version":"0.6.0.1"})", kNotSemantic, std::nullopt},
        JudgeCase{R"({"version":" 0.6.0"})", kNotSemantic, std::nullopt},
        JudgeCase{R"({"version":"0.6.0","url":"http://plain.example/l"})", kNotHttps, std::nullopt},
        JudgeCase{R"({"version":"0.6.0","url":""})", kNotHttps, std::nullopt},
        JudgeCase{R"({"version":"0.6.0","version":"0.7.0"})", kUndecodable, std::nullopt},
        JudgeCase{R"({"version":6})", kUndecodable, std::nullopt},
        JudgeCase{"not json", kUndecodable, std::nullopt}));

// What the launcher runs on: the compiled-in addresses, and a check 900 s
// after the end of each one.
TEST(DefaultVersionCheck, UsesTheCompiledInAddressesAndLooksAgainAfter900Seconds) {
  const VersionCheckOptions options = default_version_check_options();
  EXPECT_EQ(options.release_url, launcher_release_url());
  EXPECT_EQ(options.default_download_url, launcher_download_url());
  EXPECT_EQ(options.interval, std::chrono::seconds(900));
}

// One check against a loopback HTTPS server publishing the release.
class VersionCheckTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: root_, server_, broadcasts_, context_, client_.
  // So the folder exists before the server and context receive its paths, and the counter exists
  // before the publisher lambda can increment it.
  VersionCheckTest()
      : server_(testing::loopback_certificates(), {.root = root_.path()}),
        context_(std::make_shared<LauncherContext>(
            LauncherConfig{}, root_ / "data", LauncherState{},
            [this](std::string_view, const std::string&) { ++broadcasts_; })) {
    // All three timeouts are 10 s. The first test expects this user agent on the recorded request.
    auto client = HttpClient::create({.connect_timeout = std::chrono::seconds(10),
                                      .read_timeout = std::chrono::seconds(10),
                                      .total_timeout = std::chrono::seconds(10),
                                      .user_agent = "Brackwater-Launcher/0.5.0"});
    EXPECT_TRUE(client);
    client_ = std::move(*client);
  }

  // Points the check at the served release.json, keeps the default download address and uses a
  // zero interval.
  VersionCheckOptions options() const {
    return {.release_url = server_.base_url() + "/v2/release.json",
            .default_download_url = std::string(kDefaultUrl),
            .interval = std::chrono::milliseconds(0)};
  }

  // Writes the body at root_/v2/release.json, which the server publishes at /v2/release.json.
  void publish(std::string_view body) { write_file(root_ / "v2" / "release.json", body); }

  // Runs one check. The tests read its outcome right after this returns.
  void check() { run_version_check(*context_, *client_, options()); }

  // Returns a copy of the state taken through state.with, so assertions read one snapshot.
  LauncherState state() const {
    return context_->state.with([](const LauncherState& s) { return s; });
  }

  // Reads the launch log in the context's data folder. Returns an empty string when nothing has
  // been logged yet.
  std::string last_log_message() const {
    const auto messages = testing::launch_log_messages(root_ / "data" / "launcher-launch.log");
    return messages.empty() ? std::string() : messages.back();
  }

  TempFolder root_;
  HttpsTestServer server_;
  int broadcasts_ = 0;
  std::shared_ptr<LauncherContext> context_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(VersionCheckTest, AnOfferStaysThroughALaterFailureAndGoesWhenTheLauncherIsCurrent) {
  // First check: 0.6.0 is newer than 0.5.0 and names no url. The offer therefore carries the
  // default address and the given sha256.
  publish(R"({"version":"0.6.0","sha256":"ab"})");
  check();
  LauncherState after = state();
  EXPECT_EQ(after.launcher_update, offered("0.6.0", std::string(kDefaultUrl), "ab"));
  EXPECT_FALSE(after.launcher_up_to_date);
  EXPECT_FALSE(after.launcher_update_error);
  EXPECT_EQ(last_log_message(),
            "Launcher version check succeeded: remote=0.6.0, installed=0.5.0, "
            "update_available=true");
  // The request must carry the client's user agent and ask not to be served from cache.
  const auto request = server_.requests().back();
  EXPECT_EQ(request.headers.find("user-agent")->second, "Brackwater-Launcher/0.5.0");
  EXPECT_EQ(request.headers.find("cache-control")->second, "no-cache");

  // Second check: the file is gone, so the server answers 404. The error is recorded and logged,
  // but the earlier offer stays.
  fs::remove(root_ / "v2" / "release.json");
  check();
  after = state();
  const std::string not_found =
      "HTTP status client error (404 Not Found) for url (" + options().release_url + ")";
  EXPECT_EQ(after.launcher_update_error, not_found);
  EXPECT_TRUE(after.launcher_update.has_value());
  EXPECT_FALSE(after.launcher_up_to_date);
  EXPECT_EQ(last_log_message(), "Launcher version check failed: " + not_found);

  // Third check: the published version equals the installed one. This clears both the offer and
  // the error and marks the launcher up to date.
  publish(R"({"version":"0.5.0"})");
  check();
  after = state();
  EXPECT_FALSE(after.launcher_update);
  EXPECT_TRUE(after.launcher_up_to_date);
  EXPECT_FALSE(after.launcher_update_error);
  EXPECT_EQ(broadcasts_, 3);
}

TEST_F(VersionCheckTest, ABodyOverTheLimitOrAPlainRedirectFails) {
  // The padding alone is kReleaseDescriptionLimit bytes, so the body exceeds the limit. The
  // expected text shows that limit is 65536.
  const std::string long_body =
      R"({"version":"0.6.0","pad":")" + std::string(kReleaseDescriptionLimit, ' ') + "\"}";
  publish(long_body);
  const std::string too_long = "invalid update manifest: response body exceeds 65536 bytes";
  // Run once with the server's default response and once chunked. The limit must hold whether or
  // not the length is known up front.
  for (const bool announced : {true, false}) {
    // Removes the previous iteration's fault, so the announced pass is served normally.
    server_.clear_faults();
    if (!announced) server_.set_fault("/v2/release.json", {.kind = Fault::Kind::chunked});
    check();
    EXPECT_EQ(state().launcher_update_error, too_long) << announced;
  }

  // A redirect to plain http is refused instead of followed, and the error names the target.
  server_.set_fault("/v2/release.json",
                    {.kind = Fault::Kind::redirect, .location = "http://127.0.0.1:1/release.json"});
  check();
  EXPECT_EQ(state().launcher_update_error,
            "Redirected to http://127.0.0.1:1/release.json, which is not https");
}

TEST_F(VersionCheckTest, ABodyThatBreaksOffIsAnInvalidManifest) {
  publish(R"({"version":"0.6.0","url":"https://x.example/launcher","sha256":"ab"})");
  // A body cut short after 10 bytes and a connection dropped after 10 bytes. Both must be reported
  // as transfer failures under the manifest prefix.
  for (const Fault& fault : {Fault{.kind = Fault::Kind::short_body, .bytes = 10},
                            Fault{.kind = Fault::Kind::drop_mid_body, .bytes = 10}}) {
    server_.set_fault("/v2/release.json", fault);
    check();
    const auto error = state().launcher_update_error;
    ASSERT_TRUE(error.has_value());
    constexpr std::string_view kPrefix = "invalid update manifest: ";
    EXPECT_TRUE(error->starts_with(kPrefix)) << *error;
    // After the prefix, the client's own words for the broken transfer.
    EXPECT_GT(error->size(), kPrefix.size());
    // The parse error of the partial text must not appear in place of the transfer error.
    EXPECT_EQ(error->find("error decoding response body"), std::string::npos) << *error;
  }
  // A request that never got an answer is no manifest at all: no prefix.
  server_.set_fault("/v2/release.json",
                    {.kind = Fault::Kind::redirect, .location = "http://127.0.0.1:1/release.json"});
  // The refused redirect is checked again here, this time for the absence of the manifest prefix.
  check();
  ASSERT_TRUE(state().launcher_update_error.has_value());
  EXPECT_FALSE(state().launcher_update_error->starts_with("invalid update manifest: "));
}

TEST_F(VersionCheckTest, RefusesAVersionTooLongForTheStagedFilesName) {
  const fs::path folder = root_ / "Launcher Folder";
  fs::create_directories(folder);
  // Recreated with an executable path inside a folder whose name has a space, and with an empty
  // Publisher. The check can then size the staged file's name.
  context_ = std::make_shared<LauncherContext>(LauncherConfig{}, root_ / "data", LauncherState{},
                                               Publisher{}, folder / "brackwater-launcher");
  // "brackwater-launcher.v{version}.{pid}.tmp" must fit in 255 bytes.
  const std::size_t longest =
      255 - std::string("brackwater-launcher.v").size() -
      ("." + std::to_string(::getpid()) + ".tmp").size();
  const std::string refused = "manifest version is too long for the launcher's folder (at most " +
                              std::to_string(longest) + " characters)";
  // Builds a pre-release version of exactly total characters. 0.6.0- takes 6 of them and a fills
  // the rest, so total must be at least 6.
  const auto pre_release = [](std::size_t total) { return "0.6.0-" + std::string(total - 6, 'a'); };
  // The longest allowed length is offered and one more is refused. For example, with pid 12345,
  // longest is 255 - 21 - 10 = 224. A 300-character version is refused too.
  const struct {
    std::string version;
    bool offered;
  } cases[] = {
      {pre_release(longest), true},
      {pre_release(longest + 1), false},
      {pre_release(300), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.size());
    // Resets the state so that an offer left by the previous row cannot hide a refusal.
    context_->state.with([](LauncherState& s) { s = LauncherState{}; });
    publish(R"({"version":")" + c.version + R"(","sha256":"ab"})");
    check();
    const LauncherState after = state();
    if (c.offered) {
      // On failure, prints the recorded error to show why the version was refused.
      ASSERT_TRUE(after.launcher_update.has_value()) << after.launcher_update_error.value_or("");
      EXPECT_EQ(after.launcher_update->version, c.version);
    } else {
      EXPECT_FALSE(after.launcher_update.has_value());
      EXPECT_EQ(after.launcher_update_error, refused);
      // The refusal is also written to the launch log with the failure prefix.
      EXPECT_EQ(last_log_message(), "Launcher version check failed: " + refused);
    }
  }
}

}  // namespace
}  // namespace launcher
