#include "support/url.hpp"

#include <curl/curl.h>

#include <memory>

#include "support/text.hpp"
#include "support/try.hpp"

namespace launcher::inline support {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// Addresses with schemes curl has no protocol for (mailto, custom app schemes)
// must still parse so that callers can tell them apart from garbage.
constexpr unsigned int kParseFlags = CURLU_NON_SUPPORT_SCHEME;

std::string error_text(const CURLUcode code) {
  return curl_url_strerror(code);
}

CURLUcode set_url(CURLU* handle, const std::string_view text) {
  // curl reads a C string: an embedded NUL would silently cut the address short.
  if (text.find('\0') != std::string_view::npos) return CURLUE_MALFORMED_INPUT;
  const std::string terminated(text);
  return curl_url_set(handle, CURLUPART_URL, terminated.c_str(), kParseFlags);
}

std::expected<UrlHandle, std::string> parse_absolute(const std::string_view text) {
  UrlHandle handle(curl_url());
  if (!handle) return std::unexpected(error_text(CURLUE_OUT_OF_MEMORY));
  if (const CURLUcode code = set_url(handle.get(), text); code != CURLUE_OK) {
    return std::unexpected(error_text(code));
  }
  return handle;
}

std::expected<std::string, std::string> get_part(CURLU* handle, const CURLUPart part) {
  char* raw = nullptr;
  const CURLUcode code = curl_url_get(handle, part, &raw, 0);
  const CurlText text(raw);
  if (code != CURLUE_OK) return std::unexpected(error_text(code));
  if (!text) return std::unexpected(error_text(CURLUE_OUT_OF_MEMORY));
  return std::string(text.get());
}

std::optional<std::string> part_of(const std::string_view text, const CURLUPart part) {
  const auto handle = parse_absolute(text);
  if (!handle) return std::nullopt;
  auto value = get_part(handle->get(), part);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

bool is_http_url(const std::string_view text) {
  const auto scheme = url_scheme(text);
  return scheme == "http" || scheme == "https";
}

bool is_https_url(const std::string_view text) {
  return url_scheme(text) == "https";
}

std::optional<std::string> url_scheme(const std::string_view text) {
  // curl already lower-cases the scheme; doing it here keeps the promise
  // independent of that detail.
  const auto scheme = part_of(text, CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  return ascii_lowercase(*scheme);
}

std::optional<std::string> written_url_scheme(const std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(scheme[0])) return std::nullopt;
  for (const char c : scheme) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  return ascii_lowercase(scheme);
}

std::optional<std::string> url_host(const std::string_view text) {
  auto host = part_of(text, CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  // curl keeps a domain's letters as written, while hosts are compared case
  // blind everywhere else; an IPv6 literal is left exactly as curl gives it.
  if (host->front() == '[') return host;
  return ascii_lowercase(*host);
}

std::optional<std::string> url_port(const std::string_view text) {
  return part_of(text, CURLUPART_PORT);
}

std::expected<std::string, std::string> normalize_url(const std::string_view text) {
  LAUNCHER_ASSIGN_OR_RETURN(const auto handle, parse_absolute(text));
  return get_part(handle.get(), CURLUPART_URL);
}

std::expected<std::string, std::string> join_url(const std::string_view base,
                                                 const std::string_view reference) {
  LAUNCHER_ASSIGN_OR_RETURN(const auto handle, parse_absolute(base));
  // With a URL already in the handle, curl takes a second URL as a reference
  // relative to the first.
  if (const CURLUcode code = set_url(handle.get(), reference); code != CURLUE_OK) {
    return std::unexpected(error_text(code));
  }
  return get_part(handle.get(), CURLUPART_URL);
}

}  // namespace launcher::inline support
