/*
 * Passes a URL only when the scheme written in it is mailto, tel, http or https. A URL with no
 * scheme fails.
 */
#include "shell/url_opener_scope.hpp"

#include "support/url.hpp"

namespace launcher::inline shell {

bool url_opener_allows(std::string_view url) {
  const auto scheme = written_url_scheme(url);
  return scheme &&
         (*scheme == "mailto" || *scheme == "tel" || *scheme == "http" || *scheme == "https");
}

}  // namespace launcher::inline shell
