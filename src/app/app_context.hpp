#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace launcher::inline app {

// The description of the application compiled into the program: identifier,
// name, version, the page's security policy and the embedded page files.
[[nodiscard]] std::expected<shell::AppContext, std::string> generate_app_context();

// The page's content-security policy. Frames may show only `web_host` and
// its subdomains, over https.
std::string page_content_security_policy(std::string_view web_host);

// The MIME type a page file is served with, from its extension.
std::string page_mime_type(std::string_view path);

}  // namespace launcher::inline app
