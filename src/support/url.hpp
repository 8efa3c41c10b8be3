#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace launcher::inline support {

// URL parsing on libcurl's URL API (curl_url).

// True when `text` parses as an absolute URL (no base) whose scheme, in lower
// case, is exactly "http" or "https". A text that does not parse is false.
bool is_http_url(std::string_view text);

// True when `text` parses as an absolute URL whose scheme is "https".
bool is_https_url(std::string_view text);

// The scheme of an absolute URL, in lower case.
std::optional<std::string> url_scheme(std::string_view text);

// The scheme as written ("letter *(letter / digit / + / - / .)" before the
// first colon), lower-cased, whether or not the rest parses. Web views accept
// some addresses that the URL parser refuses (a host with "!", a space in the
// query); their written scheme still says what kind of address they are.
std::optional<std::string> written_url_scheme(std::string_view text);

// The host of an absolute URL as the parser serialises it: domains in lower
// case, IPv6 addresses in brackets. Nothing when the text does not parse or
// has no host.
std::optional<std::string> url_host(std::string_view text);

// The port written in an absolute URL ("8443" of "https://h:8443/"); nothing
// when it names none or does not parse.
std::optional<std::string> url_port(std::string_view text);

// The serialisation of `text` parsed as an absolute URL, or the parser's error text.
[[nodiscard]] std::expected<std::string, std::string> normalize_url(std::string_view text);

// `reference` resolved against the absolute URL `base` as a relative reference:
// a plain name replaces the last path segment, a text starting with "/" lands
// on the root of base's host, an absolute address stands for itself. Result:
// the resolved URL's serialisation, or the parser's error text.
[[nodiscard]] std::expected<std::string, std::string> join_url(std::string_view base,
                                                               std::string_view reference);

}  // namespace launcher::inline support
