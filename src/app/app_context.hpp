#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace launcher::inline app {

// The description of the application compiled into the program: identifier,
// name, version, the page's security policy and the embedded page files.
// The policy frames the home page's host of `config_text`, the configuration
// the launcher starts with (the compiled-in one's when that does not parse:
// the start stops on it anyway).
[[nodiscard]] std::expected<shell::AppContext, std::string> generate_app_context(
    std::string_view config_text);

// The page's content-security policy. Frames may show only `web_host` (with
// its port when the web host's address names one) and its subdomains, over
// https.
std::string page_content_security_policy(std::string_view web_host);

// The MIME type a page file is served with, from its extension.
std::string page_mime_type(std::string_view path);

}  // namespace launcher::inline app
