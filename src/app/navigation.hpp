#pragma once

#include <set>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace launcher::inline app {

using AllowedHosts = std::set<std::string, std::less<>>;

// The hosts of `home_page` and `updater_base_url` that the window may show.
AllowedHosts allowed_hosts_of(std::string_view home_page, std::string_view updater_base_url);

// Decides a navigation of the window: true keeps it in the web view. Loopback
// names, the allowed hosts and every scheme other than http and https stay;
// any other address goes to the default browser (through `open_url`) and the
// launcher's page stays where it is.
bool on_navigation(std::string_view url, const AllowedHosts& allowed_hosts,
                   const std::function<void(std::string_view url)>& open_url);

// Shows the window once its page has finished loading.
void on_page_load(shell::App& app, shell::PageLoadEvent event);

}  // namespace launcher::inline app
