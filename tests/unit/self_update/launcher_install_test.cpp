// The install of a new launcher from a loopback HTTPS server, with scripts
// in place of the helper copy so that each way the hand-over can go is shown.
#include "self_update/launcher_install.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/launcher_update_command.hpp"
#include "fakes/connect_proxy.hpp"
#include "fakes/eventually.hpp"
#include "fakes/https_test_server.hpp"
#include "fakes/launch_log_messages.hpp"
#include "fakes/silent_network.hpp"
#include "fakes/temp_folder.hpp"
#include "loopback_certificates.hpp"
#include "support/sha256.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Fault;
using testing::HttpsTestServer;
using testing::names_in;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Hashes all the bytes in a single update; the release offers this digest unless a case gives
// another.
std::string sha256_of(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish_hex();
}

// Changes only ASCII letters, giving an upper-case digest that the install must still accept.
std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The ELF header of the running test program, which is built for this
// machine as the launcher is. Only the header is read: the cases are made
// in every process of this program, and the program is large.
std::string own_header() {
  // The static is filled on the first call; every later call returns a copy of those same 64
  // bytes.
  static const std::string header = testing::read_file_start("/proc/self/exe", 64);
  return header;
}

// A stand-in for a new Linux launcher: a header for this machine and some bytes.
std::string new_launcher(std::size_t size = 4096) {
  // Sizes below 64 cut into the header; larger sizes are padded with 'x'.
  std::string bytes = own_header();
  bytes.resize(size, 'x');
  return bytes;
}

// The same for a machine other than this one: e_machine AArch64, or x86-64
// where the tests run on AArch64.
std::string launcher_for_another_machine() {
  std::string bytes = new_launcher();
  // Bytes 18 and 19 hold the instruction set, low byte first: if they already name AArch64 they
  // are set to x86-64, otherwise to AArch64, and the high byte is zero either way.
  const bool aarch64 = bytes[18] == '\xB7' && bytes[19] == '\0';
  bytes[18] = aarch64 ? '\x3E' : '\xB7';
  bytes[19] = '\0';
  return bytes;
}

// What the helper copy does when it is started: the running "launcher" is
// this script, so its copy behaves the same.
namespace helper {
// Writes the ready marker as a real helper does once it is ready.
constexpr std::string_view kReady =
    "#!/bin/sh\nprintf ready > \"${2%.json}.ready\"\nexec sleep 5\n";
// Exits with 0 before it writes any ready marker.
constexpr std::string_view kExitsAtOnce = "#!/bin/sh\nexit 0\n";
// Sleeps without ever writing the marker, so the handshake runs out of attempts.
constexpr std::string_view kNeverReady = "#!/bin/sh\nexec sleep 5\n";
// Never ready either, and runs until the test writes the job's ".release".
constexpr std::string_view kRunsUntilReleased =
    "#!/bin/sh\nwhile [ ! -e \"${2%.json}.release\" ]; do sleep 0.05; done\n";
}  // namespace helper

// Fixture: a temporary root holding the launcher's folder, its data folder and the folder a
// loopback HTTPS server serves, plus the state updates and exit code the install reports. prepare
// must run before press, because it creates the context that press uses.
class InstallTest : public ::testing::Test {
 protected:
  // server_ is built from root_, which works only because root_ is declared before server_.
  InstallTest() : server_(testing::loopback_certificates(), {.root = root_ / "served"}) {}

  void SetUp() override {
    fs::create_directories(root_ / "served" / "v2");
    fs::create_directories(data());
  }

  // The running launcher, its folder, the state as a finished sync leaves it,
  // and a published release of `bytes`.
  void prepare(std::string_view running_script, const std::string& bytes,
               std::optional<std::string> sha256 = std::nullopt) {
    // The script stands in for the running launcher; mode 0750 makes it executable, and it is also
    // the mode the staged copy is expected to get.
    write_file(executable(), running_script);
    fs::permissions(executable(), fs::perms(0750));
    write_file(root_ / "served" / "v2" / "brackwater-launcher-linux", bytes);
    LauncherState state;
    state.syncing = false;
    state.ready = true;
    state.status = "Files are up to date.";
    state.launcher_update = LauncherUpdate{
        .version = "0.6.0",
        .url = server_.base_url() + "/v2/brackwater-launcher-linux",
        .sha256 = sha256 ? *sha256 : sha256_of(bytes),
    };
    context_ = std::make_shared<LauncherContext>(
        LauncherConfig{}, data(), std::move(state),
        [this](std::string_view, const std::string& payload) {
          const std::lock_guard lock(mutex_);
          snapshots_.push_back(nlohmann::json::parse(payload));
        },
        executable());
  }

  fs::path folder() const { return root_ / "Launcher Folder"; }
  fs::path executable() const { return folder() / "brackwater-launcher"; }
  fs::path data() const { return root_ / "data"; }
  // The process id is part of each name the install uses, so the paths the test checks are
  // recomputed from getpid.
  fs::path staged() const {
    return folder() / ("brackwater-launcher.v0.6.0." + std::to_string(::getpid()) + ".tmp");
  }
  fs::path job_file() const {
    return data() / ("launcher-update-job-" + std::to_string(::getpid()) + ".json");
  }
  fs::path commit_marker() const {
    return data() / ("launcher-update-job-" + std::to_string(::getpid()) + ".commit");
  }

  // The defaults allow 100 handshake attempts 100 ms apart; the exit callback records the code
  // instead of ending the test process.
  CommandResult press(LauncherInstallOptions options = {.download_time_limit = 180s,
                                                        .handshake_attempts = 100,
                                                        .handshake_pause = 100ms}) {
    return launcher_download_update(
        context_,
        [this](const int code) {
          const std::lock_guard lock(mutex_);
          exit_code_ = code;
        },
        options);
  }

  std::vector<std::string> log_messages() const {
    return testing::launch_log_messages(data() / "launcher-launch.log");
  }

  LauncherState state() const {
    // Returns a copy made inside with, so assertions read a snapshot rather than the live state.
    return context_->state.with([](const LauncherState& s) { return s; });
  }

  std::vector<nlohmann::json> snapshots() {
    const std::lock_guard lock(mutex_);
    return snapshots_;
  }

  // After a failed install: the launcher as it was, the reason shown and
  // logged, and no staged file left beside the launcher.
  void expect_failed_with(const CommandResult& reply, const std::string& error) {
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), error);
    const LauncherState after = state();
    EXPECT_FALSE(after.updating_launcher);
    EXPECT_FALSE(after.syncing);
    EXPECT_TRUE(after.ready);
    EXPECT_EQ(after.status, "Updater update failed: " + error);
    EXPECT_TRUE(after.launcher_update.has_value());
    const auto log = log_messages();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Launcher self-update failed: " + error);
    EXPECT_EQ(names_in(folder()),
              (std::vector<std::string>{"brackwater-launcher", "launcher-update.lock"}));
    EXPECT_FALSE(fs::exists(commit_marker()));
  }

  // A refused press: nothing changed, nothing said, nothing fetched.
  void expect_refused_with(const CommandResult& reply, const std::string& error) {
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), error);
    EXPECT_FALSE(state().updating_launcher);
    EXPECT_EQ(state().status, "Files are up to date.");
    EXPECT_TRUE(snapshots().empty());
    EXPECT_TRUE(log_messages().empty());
    EXPECT_TRUE(server_.requests().empty());
  }

  TempFolder root_;
  HttpsTestServer server_;
  std::mutex mutex_;
  std::vector<nlohmann::json> snapshots_;
  std::optional<int> exit_code_;  // what the launcher was ended with
  std::shared_ptr<LauncherContext> context_;
};

TEST_F(InstallTest, AReadyHelperGetsTheCommitAndTheLauncherEnds) {
  const std::string bytes = new_launcher();
  prepare(helper::kReady, bytes, ascii_upper(sha256_of(bytes)));

  // A successful press replies with the text "null".
  EXPECT_EQ(press(), "null");

  // The upper-case digest was accepted: the launcher ended with 0, the commit marker says install,
  // and the staged copy holds the served bytes with the running launcher's mode.
  EXPECT_EQ(exit_code_, std::optional<int>(0));
  EXPECT_EQ(read_file(commit_marker()), "install");
  EXPECT_EQ(read_file(staged()), bytes);
  EXPECT_EQ(fs::status(staged()).permissions(), fs::perms(0750));
  // The helper copy is the running script copied into the data folder, which is why it holds
  // kReady.
  const fs::path helper_copy =
      data() / ("launcher-update-helper-" + std::to_string(::getpid()) + ".exe");
  EXPECT_EQ(read_file(helper_copy), helper::kReady);
  EXPECT_EQ(fs::status(helper_copy).permissions(), fs::perms(0750));
  // The job file names the target, the staged file, the backup, the digest as published with its
  // case kept, and the data folder.
  const auto job = nlohmann::json::parse(read_file(job_file()));
  EXPECT_EQ(job["target"], executable().string());
  EXPECT_EQ(job["staged"], staged().string());
  EXPECT_EQ(job["backup"], (folder() / "brackwater-launcher_old.exe").string());
  EXPECT_EQ(job["sha256"], ascii_upper(sha256_of(bytes)));
  EXPECT_EQ(job["app_data"], data().string());

  const LauncherState after = state();
  EXPECT_TRUE(after.updating_launcher);
  EXPECT_TRUE(after.syncing);
  EXPECT_FALSE(after.ready);
  EXPECT_EQ(after.status, "Restarting the updater...");
  const auto seen = snapshots();
  // Exactly two state updates: one when the download starts and one at the hand-over.
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].value("status", ""), "Downloading updater update...");
  EXPECT_EQ(seen[1].value("status", ""), "Restarting the updater...");
  EXPECT_EQ(seen[1].value("updatingLauncher", false), true);
  EXPECT_EQ(
      log_messages(),
      std::vector<std::string>{"Launcher update verified: version=0.6.0; closing for replacement"});
  const auto request = server_.requests().front();
  // The download asks for no cached copy and sends no user-agent header.
  EXPECT_EQ(request.headers.find("cache-control")->second, "no-cache");
  EXPECT_FALSE(request.headers.contains("user-agent"));
}

// One failed install: the helper script, the digest to offer, the bytes served, the exact error,
// the handshake attempts allowed, whether the executable should have been requested, and how the
// server answers.
struct FailureCase {
  std::string name;
  std::string_view helper_script;
  std::optional<std::string> sha256;  // none: the published file's own
  // By default the bytes are a valid launcher for this machine, so only the case's other fields
  // cause the failure.
  std::string published = new_launcher();
  std::string error;
  int handshake_attempts = 100;
  bool requested = true;   // the executable was asked for
  testing::Fault fault{};  // how the server answers for the executable
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class InstallFailureTest : public InstallTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InstallFailureTest, LeavesTheLauncherAsItWasAndSaysWhy) {
  const FailureCase& c = GetParam();
  prepare(c.helper_script, c.published, c.sha256);
  server_.set_fault("/v2/brackwater-launcher-linux", c.fault);
  // An empty string means no digest at all: the offered update's sha256 is cleared rather than set
  // to empty text.
  if (c.sha256 && c.sha256->empty()) {
    context_->state.with([](LauncherState& state) { state.launcher_update->sha256.reset(); });
  }

  // Pauses of 10 ms keep the cases whose helper never becomes ready short.
  const CommandResult reply = press({.download_time_limit = 180s,
                                     .handshake_attempts = c.handshake_attempts,
                                     .handshake_pause = 10ms});

  expect_failed_with(reply, c.error);
  // Cases refused over their digest fail before any request reaches the server.
  EXPECT_EQ(server_.requests().size(), c.requested ? 1U : 0U);
}

// HelperNeverReady allows only 5 attempts; NotAnExecutable serves bytes without the Linux
// signature; ForAnotherMachine serves the other machine's header; the redirect case sends the
// client to plain http.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallFailureTest,
    ::testing::Values(
        FailureCase{.name = "HelperEndsBeforeItIsReady",
                    .helper_script = helper::kExitsAtOnce,
                    .sha256 = std::nullopt,
                    .error = "Updater helper exited before installation (exit code: 0). See "
                             "launcher-launch.log."},
        FailureCase{.name = "HelperNeverReady",
                    .helper_script = helper::kNeverReady,
                    .sha256 = std::nullopt,
                    .error = "Updater helper did not become ready; the original updater remains "
                             "running.",
                    .handshake_attempts = 5},
        FailureCase{.name = "WrongDigest",
                    .helper_script = helper::kReady,
                    .sha256 = std::string(64, 'a'),
                    .error = "The downloaded updater checksum does not match the release JSON. "
                             "Retry after the release upload finishes."},
        FailureCase{.name = "NotAnExecutable",
                    .helper_script = helper::kReady,
                    .sha256 = std::nullopt,
                    .published = "MZ not for this system",
                    .error = "The downloaded update is not a Linux executable."},
        FailureCase{.name = "ForAnotherMachine",
                    .helper_script = helper::kReady,
                    .sha256 = std::nullopt,
                    .published = launcher_for_another_machine(),
                    .error = "The downloaded update is not a Linux executable for this machine."},
        FailureCase{.name = "RedirectedToPlainHttp",
                    .helper_script = helper::kReady,
                    .sha256 = std::nullopt,
                    .error = "Redirected to http://127.0.0.1:1/brackwater-launcher-linux, which "
                             "is not https",
                    .fault = {.kind = testing::Fault::Kind::redirect,
                              .location = "http://127.0.0.1:1/brackwater-launcher-linux"}},
        FailureCase{.name = "NoDigest",
                    .helper_script = helper::kReady,
                    .sha256 = std::string(),
                    .error = "The launcher JSON is missing sha256. Publish a complete release "
                             "JSON first.",
                    .requested = false},
        FailureCase{.name = "MalformedDigest",
                    .helper_script = helper::kReady,
                    .sha256 = std::string(63, 'a'),
                    .error = "The launcher JSON must contain a valid SHA-256 checksum. Publish it "
                             "using release:launcher.",
                    .requested = false}),
    [](const ::testing::TestParamInfo<FailureCase>& tested) { return tested.param.name; });

// Variables of this process's environment, set for one test's duration.
class EnvironmentForTest {
 public:
  // Sets each variable, overwriting any value it had, for the object's lifetime.
  explicit EnvironmentForTest(std::map<std::string, std::string> variables)
      : variables_(std::move(variables)) {
    for (const auto& [name, value] : variables_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~EnvironmentForTest() {
    // Each named variable is unset on destruction, whatever it held before.
    for (const auto& [name, value] : variables_) ::unsetenv(name.c_str());
  }
  EnvironmentForTest(const EnvironmentForTest&) = delete;
  EnvironmentForTest& operator=(const EnvironmentForTest&) = delete;

 private:
  std::map<std::string, std::string> variables_;
};

// Through a proxy spoken to over TLS, the download trusts the launcher's
// authorities alone, whatever the environment names, and a refused server
// certificate is named as a direct connection names it.
TEST_F(InstallTest, ThroughAnHttpsProxyAServerOfAnotherAuthorityIsRefused) {
  const testing::TestCertificates foreign = testing::make_test_certificates();
  const TempFolder system_store;
  // The foreign authority is placed in the store the environment variables point to, so the
  // download refuses it only if it ignores those variables.
  testing::write_certificate_folder(system_store.path(), foreign.ca_pem);
  HttpsTestServer foreign_server(foreign, {.root = root_ / "served"});
  // The proxy is itself reached over TLS with the loopback certificates.
  const testing::ConnectProxy proxy({.tls = &testing::loopback_certificates()});
  // no_proxy and NO_PROXY are set to empty, so no host is exempt from the proxy.
  const EnvironmentForTest environment(
      {{"https_proxy", proxy.url()},
       {"no_proxy", ""},
       {"NO_PROXY", ""},
       {"SSL_CERT_FILE", (system_store / "ca-certificates.crt").string()},
       {"SSL_CERT_DIR", system_store.path().string()},
       {"CURL_CA_BUNDLE", (system_store / "ca-certificates.crt").string()}});
  prepare(helper::kReady, new_launcher());
  context_->state.with([&](LauncherState& state) {
    state.launcher_update->url = foreign_server.base_url() + "/v2/brackwater-launcher-linux";
  });

  expect_failed_with(press(), "SSL certificate problem: unable to get local issuer certificate");
  // A tunnel was opened, yet the foreign server received no request, so the refusal came at its
  // certificate.
  EXPECT_EQ(proxy.tunnels(), 1);
  EXPECT_TRUE(foreign_server.requests().empty());
}

// A release on a host whose name a silent name server holds: the download's
// own limit ends it while the lookup still waits.
TEST_F(InstallTest, TheDownloadsLimitEndsItWhileTheNameServerIsSilent) {
  const auto network = testing::SilentNetwork::enter();
  // Returns without a result where the silent network cannot be set up.
  if (!network) return;
  prepare(helper::kReady, new_launcher());
  context_->state.with([](LauncherState& state) {
    state.launcher_update->url =
        "https://" + testing::kSilentHost + "/v2/brackwater-launcher-linux";
  });

  const CommandResult reply =
      press({.download_time_limit = 1s, .handshake_attempts = 100, .handshake_pause = 100ms});

  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("Resolving timed out after ")) << reply.error();
  // All else as after any failed download.
  expect_failed_with(reply, reply.error());
  EXPECT_TRUE(testing::SilentNetwork::lookup_waiting())
      << "the download waited for its lookup to give up";
}

// size is the served length; announced false makes the server send the body chunked, with no
// Content-Length.
struct SizeCase {
  std::string name;
  std::uint64_t size = 0;
  bool announced = true;  // Content-Length sent
  bool accepted = true;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.name;
}

class DownloadLimitTest : public InstallTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(DownloadLimitTest, AcceptsUpToOneHundredMebibytes) {
  const SizeCase& c = GetParam();
  const std::string bytes = new_launcher(static_cast<std::size_t>(c.size));
  // A helper that ends at once: the download got as far as the hand-over.
  prepare(helper::kExitsAtOnce, bytes);
  if (!c.announced) {
    server_.set_fault("/v2/brackwater-launcher-linux", {.kind = Fault::Kind::chunked});
  }

  const CommandResult reply = press();

  // At the limit the download succeeds and the install reaches the helper, which exits at once;
  // one byte more is refused whether or not the length was announced.
  expect_failed_with(reply, c.accepted ? "Updater helper exited before installation (exit "
                                         "code: 0). See launcher-launch.log."
                                       : "Updater download exceeds 100 MiB.");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DownloadLimitTest,
    ::testing::Values(SizeCase{"ExactlyTheLimit", kLauncherDownloadLimit, true, true},
                      SizeCase{"OneByteMore", kLauncherDownloadLimit + 1, true, false},
                      SizeCase{"ExactlyTheLimitUnannounced", kLauncherDownloadLimit, false, true},
                      SizeCase{"OneByteMoreUnannounced", kLauncherDownloadLimit + 1, false, false}),
    [](const ::testing::TestParamInfo<SizeCase>& tested) { return tested.param.name; });

TEST_F(InstallTest, IsRefusedWithoutAnyChangeWhileSomethingElseRunsOrNothingIsOffered) {
  prepare(helper::kReady, new_launcher());
  {
    // Holding the context's update lock stands in for a running job.
    const auto held = context_->update_lock.try_lock();
    // The lock is tested first: a running job refuses even before the flags.
    context_->state.with([](LauncherState& state) { state.syncing = true; });
    const CommandResult reply = press();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Wait for the game update to finish first.");
  }
  // With the lock free again, syncing alone gives a different refusal.
  const CommandResult syncing = press();
  ASSERT_FALSE(syncing);
  EXPECT_EQ(syncing.error(), "Wait for the current update to finish first.");

  context_->state.with([](LauncherState& state) {
    state.syncing = false;
    state.launcher_update.reset();
  });
  const CommandResult nothing = press();
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "No launcher update is available.");

  EXPECT_TRUE(snapshots().empty());
  EXPECT_TRUE(log_messages().empty());
  EXPECT_TRUE(server_.requests().empty());
  // Refused before the folder lock is taken, the folder gets no lock file.
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"brackwater-launcher"});
}

TEST_F(InstallTest, IsRefusedWhileAnotherLauncherUpdatesTheSameFolder) {
  prepare(helper::kReady, new_launcher());
  // Another launcher's hold: a lock of its own on the folder's lock file.
  auto other = lock_update_folder(folder());
  ASSERT_TRUE(other.has_value());

  expect_refused_with(press(), std::string(kOtherUpdateInFolder));
  EXPECT_EQ(names_in(folder()),
            (std::vector<std::string>{"brackwater-launcher", "launcher-update.lock"}));
  // The job file is never written while the folder is held.
  EXPECT_FALSE(fs::exists(job_file()));
}

TEST_F(InstallTest, TheHelperKeepsTheFolderUntilItEnds) {
  prepare(helper::kRunsUntilReleased, new_launcher());
  const LauncherInstallOptions quick{
      .download_time_limit = 180s, .handshake_attempts = 3, .handshake_pause = 10ms};
  // Only 3 attempts 10 ms apart, so the press fails while the helper keeps running.
  expect_failed_with(press(quick),
                     "Updater helper did not become ready; the original updater remains running.");
  const std::size_t failed_snapshots = snapshots().size();
  const std::size_t failed_log = log_messages().size();

  // The helper still runs: a second helper must not join it on the same
  // job files, nor a second update start on the same folder.
  const CommandResult again = press(quick);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kOtherUpdateInFolder);
  EXPECT_EQ(snapshots().size(), failed_snapshots);
  EXPECT_EQ(log_messages().size(), failed_log);
  // The second press made no request; the one counted is the first press's.
  EXPECT_EQ(server_.requests().size(), 1U);

  // Creating this file ends kRunsUntilReleased's loop: ${2%.json} is the job file path without
  // .json, so the script watches for this name with .release.
  write_file(data() / ("launcher-update-job-" + std::to_string(::getpid()) + ".release"), "");
  // Up to 60 s for the helper to end and the folder lock to become free again.
  EXPECT_TRUE(testing::eventually([&] { return lock_update_folder(folder()).has_value(); }, 60s))
      << "the folder stayed locked after the helper ended";
}

TEST_F(InstallTest, LinksAtTheNamesOfItsFilesAreNotWrittenThrough) {
  const std::string bytes = new_launcher();
  prepare(helper::kReady, bytes);
  const fs::path helper_copy =
      data() / ("launcher-update-helper-" + std::to_string(::getpid()) + ".exe");
  const fs::path player_files = root_ / "player";
  // Each of the three names becomes a link to a file of the player's own before the press.
  for (const fs::path& name : {helper_copy, job_file(), commit_marker()}) {
    const fs::path mine = player_files / name.filename();
    write_file(mine, "the player's own");
    fs::create_symlink(mine, name);
  }

  EXPECT_EQ(press(), "null");

  for (const fs::path& name : {helper_copy, job_file(), commit_marker()}) {
    SCOPED_TRACE(name.filename().string());
    EXPECT_EQ(read_file(player_files / name.filename()), "the player's own");
    // symlink_status shows that the link itself was replaced by a regular file rather than written
    // through.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
  }
  EXPECT_EQ(read_file(helper_copy), helper::kReady);
  EXPECT_EQ(read_file(commit_marker()), "install");
}

TEST(HelperExitText, IsDecimalOrHexadecimalWhenTheHighBitIsSet) {
  // Codes are shown in decimal unless the top bit of 32 is set, then in hex: 139 stays decimal and
  // 0xC0000005 does not; the second value given, 11 here, leaves the text unchanged.
  EXPECT_EQ(helper_exit_text({0, std::nullopt}), "exit code: 0");
  EXPECT_EQ(helper_exit_text({3, std::nullopt}), "exit code: 3");
  EXPECT_EQ(helper_exit_text({139, 11}), "exit code: 139");
  EXPECT_EQ(helper_exit_text({0xC0000005U, std::nullopt}), "exit code: 0xc0000005");
}

}  // namespace
}  // namespace launcher
