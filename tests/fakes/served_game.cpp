/*
 * Builds a small game on disk, publishes it and serves it over loopback HTTPS, with config()
 * pointing the launcher at that server. The constructor writes the source files, publishes them
 * into served/v2, registers the test authority as an extra root and only then starts the server on
 * the served folder. A failed publish throws before any server exists. The two free functions give
 * the exact file contents, so tests can compare installed files against the same text.
 */
#include "fakes/served_game.hpp"

#include <stdexcept>

#include "fakes/publish_game.hpp"
#include "fakes/temp_folder.hpp"
#include "support/extra_root_certificates.hpp"

namespace launcher::testing {

namespace fs = std::filesystem;

std::string served_realm_file(const std::string_view realm) {
  return "realm=" + std::string(realm) + "\n";
}

std::string served_effects_file(const std::string_view option) {
  return std::string(option) + " effects";
}

ServedGame::ServedGame(const fs::path& folder) : certificates_(make_test_certificates()) {
  // Files go under source/common-client, so each manifest path starts with "common-client/", e.g.
  // "common-client/system/l2.exe".
  const fs::path source = folder / "source" / "common-client";
  write_file(source / "system/l2.exe", "#!/bin/sh\necho game\n");
  write_file(source / "readme.txt", "Welcome to Brackwater.\n");
  // Gives common-client/system/seasonal/realm.ini holding "realm=seasonal\n", and the same for
  // "longterm".
  for (const std::string_view realm : {"seasonal", "longterm"}) {
    write_file(source / "system" / realm / "realm.ini", served_realm_file(realm));
  }
  for (const std::string_view option : {"high", "low"}) {
    write_file(source / "system/mods/effects" / option / "effects.dat",
               served_effects_file(option));
  }
  // Default PublishOptions: release "1", nothing critical, one frame per file. Publishing into
  // served/v2 puts the manifest at base_url + "/v2/files.xml", the address config() builds.
  const auto published = publish_folder(folder / "source", folder / "served" / "v2", {});
  if (!published) throw std::runtime_error(published.error());
  // Registers the test authority so the launcher's HTTPS clients accept this server's certificate.
  set_extra_root_certificates(certificates_.ca_pem);
  server_ = std::make_unique<HttpsTestServer>(certificates_,
                                              HttpsTestServerOptions{.root = folder / "served"});
}

LauncherConfig ServedGame::config() const {
  const auto realm = [](const std::string& id) {
    return Realm{.id = id,
                 .label = id,
                 .info_url = "https://www.brackwater.example/html/updater/" + id + ".html",
                 .launch_arguments = {}};
  };
  return LauncherConfig{.home_page = "https://www.brackwater.example/",
                        .updater_base_url = "https://www.brackwater.example/html/updater/",
                        .manifest_url = server_->base_url() + "/v2/files.xml",
                        .realms = {realm("seasonal"), realm("longterm")}};
}

}  // namespace launcher::testing
