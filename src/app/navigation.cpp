/*
 * Decides which addresses the launcher window may keep loading and which are handed to an outside
 * opener.
 */
#include "app/navigation.hpp"

#include "support/text.hpp"
#include "support/url.hpp"

namespace launcher::inline app {
namespace {

bool is_loopback_name(std::string_view host) {
  constexpr std::string_view kLocalhostSuffix = ".localhost";
  // The size test holds for any host at least as long as the suffix, so both ".localhost" itself
  // and "game.localhost" count as loopback.
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == "::1" ||
         (host.size() > kLocalhostSuffix.size() - 1 && host.ends_with(kLocalhostSuffix));
}

}  // namespace

AllowedHosts allowed_hosts_of(std::string_view home_page, std::string_view updater_base_url) {
  AllowedHosts hosts;
  for (const std::string_view url : {home_page, updater_base_url}) {
    if (auto host = url_host(url)) hosts.insert(std::move(*host));
  }
  return hosts;
}

bool on_navigation(std::string_view url, const AllowedHosts& allowed_hosts,
                   const std::function<void(std::string_view url)>& open_url) {
  auto scheme = url_scheme(url);
  // When parsing finds no scheme, the scheme as written is tried, so an address the parser rejects
  // is still routed by its scheme.
  if (!scheme) scheme = written_url_scheme(url);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return true;
  if (const auto host = url_host(url)) {
    if (is_loopback_name(*host) || allowed_hosts.contains(*host)) return true;
  }
  // The opener gets the normalized form when normalizing succeeds, and the address as given
  // otherwise. With no opener the navigation is still blocked.
  const auto text = normalize_url(url);
  if (open_url) open_url(text ? std::string_view(*text) : url);
  return false;
}

void on_page_load(shell::App& app, shell::PageLoadEvent event) {
  if (event == shell::PageLoadEvent::finished) (void)app.show_window("main");
}

}  // namespace launcher::inline app
