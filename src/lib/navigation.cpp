#include "lib/navigation.hpp"

#include <optional>

#include "support/text.hpp"
#include "support/url.hpp"

namespace launcher {
namespace {

bool is_loopback_name(std::string_view host) {
  constexpr std::string_view kLocalhostSuffix = ".localhost";
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == "::1" ||
         (host.size() > kLocalhostSuffix.size() - 1 && host.ends_with(kLocalhostSuffix));
}

// The scheme as written ("letter *(letter / digit / + / - / .)" before the
// first colon), lower-cased. The web view accepts some addresses that our
// parser does not (a host with "!", a space in the query); their scheme still
// decides whether the policy applies to them.
std::optional<std::string> written_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = url.substr(0, colon);
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(scheme[0])) return std::nullopt;
  for (const char c : scheme) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  return ascii_lowercase(scheme);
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
  if (!scheme) scheme = written_scheme(url);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return true;
  if (const auto host = url_host(url)) {
    if (is_loopback_name(*host) || allowed_hosts.contains(*host)) return true;
  }
  const auto text = normalize_url(url);
  if (open_url) open_url(text ? std::string_view(*text) : url);
  return false;
}

void on_page_load(shell::App& app, shell::PageLoadEvent event) {
  if (event == shell::PageLoadEvent::finished) (void)app.show_window("main");
}

}  // namespace launcher
