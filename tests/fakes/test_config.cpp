/*
 * Returns a fresh LauncherConfig on each call, so a test may change its copy freely. The empty
 * manifest_url is what keeps a started synchronisation from reaching the network.
 */
#include "fakes/test_config.hpp"

namespace launcher::testing {

LauncherConfig test_config() {
  return LauncherConfig{
      .home_page = "https://home.example/",
      .updater_base_url = "https://home.example/updater/",
      .manifest_url = "",
      .realms = {Realm{.id = "seasonal",
                       .label = "Seasonal",
                       .info_url = "https://home.example/updater/seasonal.html",
                       .launch_arguments = {"-realm", "seasonal"}},
                 Realm{.id = "test",
                       .label = "Test \"Server\"",
                       .info_url = "https://home.example/",
                       .launch_arguments = {}}},
  };
}

}  // namespace launcher::testing
