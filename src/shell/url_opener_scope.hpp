#pragma once

#include <string_view>

namespace launcher::inline shell {

// The URL opener hands only these kinds of address to the desktop: "mailto:",
// "tel:", "http:" and "https:". Anything else (file:, a custom handler
// scheme, a text without a scheme) would let a page start programs.
bool url_opener_allows(std::string_view url);

}  // namespace launcher::inline shell
