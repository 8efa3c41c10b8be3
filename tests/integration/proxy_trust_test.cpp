// What the launcher trusts when it reaches the update server through a proxy
// spoken to over TLS: its own authorities alone, for the proxy and for the
// server behind it, whatever the environment or the system's bundle names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fakes/child_process.hpp"
#include "fakes/connect_proxy.hpp"
#include "fakes/driver_session.hpp"
#include "fakes/https_test_server.hpp"
#include "fakes/temp_folder.hpp"
#include "sync_world.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ConnectProxy;
using testing::DriverSession;
using testing::HttpsTestServer;
using testing::SyncWorld;
using testing::TempFolder;

// Runs a program as a child with only the given arguments and returns its result; here it serves
// only to probe whether a private mount namespace can be made.
testing::ChildResult run_program(std::vector<std::string> arguments) {
  testing::ChildOptions options;
  options.arguments = std::move(arguments);
  return testing::run_child(options);
}

// An authority the launcher is never given, and a folder laid out as the
// system's certificate folder with that authority as its whole bundle.
struct ForeignAuthority {
  // Writes the foreign authority's certificate into the temporary folder, laid out as a system
  // certificate folder, so that the folder can be bound over /etc/ssl/certs.
  ForeignAuthority() { testing::write_certificate_folder(folder.path(), certificates.ca_pem); }

  fs::path bundle() const { return folder / "ca-certificates.crt"; }

  // The variables that name trusted certificates to OpenSSL and curl's tool.
  std::map<std::string, std::string> environment() const {
    // Each variable points at the foreign authority, so a launcher that honoured any of them would
    // accept the foreign proxy or server, which the failing cases below rule out.
    return {{"SSL_CERT_FILE", bundle().string()},
            {"SSL_CERT_DIR", folder.path().string()},
            {"CURL_CA_BUNDLE", bundle().string()}};
  }

  // Declared before the folder, so both exist before the constructor body writes the certificate
  // into the folder.
  testing::TestCertificates certificates = testing::make_test_certificates();
  TempFolder folder;
};

// Built once on first use and shared by every case and by the probe, so all of them see the same
// foreign authority and folder.
const ForeignAuthority& foreign_authority() {
  static const ForeignAuthority made;
  return made;
}

// How the driver is started: as SyncWorld starts it, or inside a mount
// namespace of its own where the system's certificate folder is the foreign
// authority's.
enum class SystemStore { as_installed, foreign };

// Only root may bind-mount, so other users skip at once; otherwise the probe tries the same
// unshare and bind mount the foreign start uses, in a namespace that ends with it, and a zero exit
// means the real start can do the same.
bool can_replace_system_store() {
  if (::geteuid() != 0) return false;
  const auto probe =
      run_program({"/usr/bin/unshare", "-m", "--propagation", "private", "mount", "--bind",
                   foreign_authority().folder.path().string(), "/etc/ssl/certs"});
  return probe.exit_code == 0;
}

std::unique_ptr<DriverSession> start_launcher(SyncWorld& world, const SystemStore store,
                                              std::vector<std::string> extra,
                                              std::map<std::string, std::string> environment) {
  if (store == SystemStore::as_installed) return world.start(extra, environment);
  // The config and ca.pem passed to the driver are taken from the game folder's parent.
  const fs::path root = world.game().parent_path();
  // unshare runs sh, which binds the folder given as $0 over /etc/ssl/certs and then execs the
  // driver and its flags ($@), so the driver runs in the namespace where the system bundle is the
  // foreign authority's.
  std::vector<std::string> arguments = {"-m",
                                        "--propagation",
                                        "private",
                                        "sh",
                                        "-c",
                                        "mount --bind \"$0\" /etc/ssl/certs && exec \"$@\"",
                                        foreign_authority().folder.path().string(),
                                        testing::kDriver,
                                        "--config",
                                        (root / "launcher.config.json").string(),
                                        "--ca",
                                        (root / "ca.pem").string(),
                                        "--exe-dir",
                                        world.game().string()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  // Set by hand because this start does not go through world.start; the launcher's data then lands
  // in the world's data home.
  environment["XDG_DATA_HOME"] = world.data_home().string();
  return std::make_unique<DriverSession>(testing::DriverSessionOptions{
      .driver = "/usr/bin/unshare", .arguments = arguments, .environment = environment});
}

struct TrustCase {
  const char* name;
  bool proxy_trusted;   // the proxy's certificate is from the launcher's authority
  bool server_trusted;  // the update server's is
};

// No case distrusts both, so each failing case isolates one refusing connection.
const TrustCase kTrustCases[] = {
    {"a proxy and a server of the launcher's authority", true, true},
    {"a proxy of another authority", false, true},
    {"a server of another authority behind the proxy", true, false},
};

void expect_trust(const SystemStore store) {
  const ForeignAuthority& foreign = foreign_authority();
  for (const TrustCase& c : kTrustCases) {
    SCOPED_TRACE(c.name);
    // A fresh world, proxy and servers per case, so no case sees another's downloads, requests or
    // tunnels.
    SyncWorld world;
    world.publish(testing::small_game());
    testing::write_file(world.served() / "v2/release.json", R"({"version":"0.5.0"})");
    const ConnectProxy proxy(
        {.tls = c.proxy_trusted ? &testing::certificates() : &foreign.certificates});
    // Built in every case but used only when the server is untrusted; it serves the same folder as
    // the world's server.
    HttpsTestServer foreign_server(foreign.certificates, {.root = world.served()});
    HttpsTestServer& server = c.server_trusted ? world.server() : foreign_server;
    const std::string manifest_url = server.base_url() + "/v2/files.xml";
    world.write_config(manifest_url);

    std::map<std::string, std::string> environment = foreign.environment();
    // merge adds only keys not already present; the empty no_proxy values leave no host outside
    // the proxy, loopback included.
    environment.merge(std::map<std::string, std::string>{{"https_proxy", proxy.url()},
                                                         {"HTTPS_PROXY", proxy.url()},
                                                         {"no_proxy", ""},
                                                         {"NO_PROXY", ""}});
    auto session = start_launcher(
        world, store, {"--release-url", server.base_url() + "/v2/release.json"}, environment);
    const auto settled = testing::wait_until_settled(*session);
    ASSERT_TRUE(settled) << session->error_output();
    // The version check's outcome is the first update event holding either an error string or
    // launcherUpToDate set to true.
    const auto checked = session->wait_for_line(
        [](const json& line) {
          return line.value("event", "") == "launcher:update" &&
                 (line["payload"]["launcherUpdateError"].is_string() ||
                  line["payload"].value("launcherUpToDate", false));
        },
        testing::kJobTime);
    ASSERT_TRUE(checked) << session->error_output();
    const json version_check = session->lines()[*checked]["payload"];
    const std::string status = settled->value("status", "");

    if (c.proxy_trusted && c.server_trusted) {
      EXPECT_EQ(status, "Files are up to date.");
      EXPECT_EQ(world.game_files(), testing::installed_small_game());
      EXPECT_TRUE(version_check.value("launcherUpToDate", false)) << version_check.dump();
      // At least one tunnel shows the traffic really went through the proxy.
      EXPECT_GE(proxy.tunnels(), 1);
    } else {
      // A refused certificate is named as a direct connection names it,
      // whichever of the two connections refused it.
      const std::string refused = "SSL certificate problem: unable to get local issuer certificate";
      EXPECT_EQ(status, "Update failed: Could not download " + manifest_url + ": " + refused);
      EXPECT_TRUE(world.game_files().empty());
      EXPECT_EQ(version_check["launcherUpdateError"], refused) << version_check.dump();
      // With either certificate refused, the manifest is never fetched.
      EXPECT_EQ(server.requests_for("/v2/files.xml"), 0);
      // An untrusted proxy opens no tunnel, while an untrusted server behind a trusted proxy is
      // refused only after the tunnel exists, so the tunnel count tells the two failing cases
      // apart.
      EXPECT_EQ(proxy.tunnels() > 0, c.proxy_trusted);
    }
    // The driver ends with code 0 even when the update failed.
    EXPECT_EQ(session->finish(), 0);
  }
}

TEST(ProxyTrust, OnlyTheLaunchersOwnAuthoritiesWhateverTheEnvironmentNames) {
  expect_trust(SystemStore::as_installed);
}

TEST(ProxyTrust, OnlyTheLaunchersOwnAuthoritiesWhenTheSystemBundleIsAnother) {
  // Without root or namespace support the foreign store cannot be set up, so the test is skipped
  // rather than failed.
  if (!can_replace_system_store()) {
    GTEST_SKIP() << "replacing the system's certificate folder needs root and mount namespaces";
  }
  expect_trust(SystemStore::foreign);
}

}  // namespace
}  // namespace launcher
