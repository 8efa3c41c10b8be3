/*
 * Builds the shell's description of the application from the launcher's configuration text.
 * `generate_app_context` takes the home page's host (with its port when the address names one) and
 * builds the page's content-security policy from it. It then lists every embedded page file with a
 * MIME type chosen from the file's extension. It fails only when the home page has no URL host.
 */
#include "app/app_context.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "app/embedded_page.hpp"
#include "config/launcher_config.hpp"
#include "config/launcher_version.hpp"
#include "state/state_snapshot.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace launcher::inline app {

std::string page_content_security_policy(std::string_view web_host) {
  // The command channel is the web view's own message handler, not a
  // network address, so connect-src needs nothing beyond the page itself.
  return fmt::format(
      "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
      "frame-src https://{0} https://*.{0}; connect-src 'self'",
      web_host);
}

std::string page_mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
  }};
  // Lowercasing first makes the match ignore case, so "LOGO.PNG" gets image/png. The first suffix
  // in table order that matches wins, and a name with no listed extension gets the generic binary
  // type.
  const std::string lower = ascii_lowercase(path);
  for (const auto& [extension, type] : kTypes) {
    if (lower.ends_with(extension)) return std::string(type);
  }
  return "application/octet-stream";
}

std::expected<shell::AppContext, std::string> generate_app_context(
    const std::string_view config_text) {
  const auto config = load_launcher_config_text(config_text);
  // A configuration that does not parse is not an error here: the compiled-in default home page is
  // used in its place.
  const std::string home_page = config ? config->home_page : std::string(default_home_page());
  auto web_host = url_host(home_page);
  if (!web_host) return std::unexpected(std::string("the operator's web host is not a URL host"));
  // A source without a port stands for https's own, 443 only.
  if (const auto port = url_port(home_page)) *web_host += ":" + *port;
  shell::AppContext context{
      .identifier = std::string(kAppIdentifier),
      .product_name = "Brackwater Launcher",
      .version = std::string(kLauncherVersion),
      .content_security_policy = page_content_security_policy(*web_host),
      .files = {},
      .superseding_events = {std::string(kStateEvent)},
  };
  // The files are listed in the order `embedded_page_files` gives them, each under its embedded
  // path.
  for (const EmbeddedBytes& file : embedded_page_files()) {
    context.files.push_back({.path = std::string(file.path),
                             .mime_type = page_mime_type(file.path),
                             .bytes = file.bytes});
  }
  return context;
}

}  // namespace launcher::inline app
