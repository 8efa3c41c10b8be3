#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "config/launcher_config.hpp"
#include "fakes/https_test_server.hpp"

namespace launcher::testing {

// A small game published on a loopback HTTPS server whose authority the
// launcher's HTTPS clients trust, and a configuration that points there: for
// tests that run whole synchronisation jobs inside the test. The game holds
// common files with `system/l2.exe`, one `system/realm.ini` for each of the
// realms "seasonal" and "longterm", and the options "high" and "low" of the
// modification group "effects" (`system/effects.dat`).
class ServedGame {
 public:
  // Publishes under `folder`/served.
  explicit ServedGame(const std::filesystem::path& folder);

  LauncherConfig config() const;
  HttpsTestServer& server() { return *server_; }

 private:
  TestCertificates certificates_;
  std::unique_ptr<HttpsTestServer> server_;
};

// What `system/realm.ini` holds once the realm's files are installed.
std::string served_realm_file(std::string_view realm);
// What `system/effects.dat` holds with that option of "effects".
std::string served_effects_file(std::string_view option);

}  // namespace launcher::testing
