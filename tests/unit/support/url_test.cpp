#include "support/url.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace launcher {
namespace {

using namespace std::string_view_literals;

std::string curl_text(const CURLUcode code) {
  return curl_url_strerror(code);
}

struct SchemeCase {
  std::string_view text;
  bool http;
  bool https;
  std::optional<std::string> scheme;
};

void PrintTo(const SchemeCase& c, std::ostream* os) {
  *os << c.text;
}

class UrlSchemeTest : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(UrlSchemeTest, ClassifiesTheScheme) {
  const SchemeCase& c = GetParam();
  EXPECT_EQ(is_http_url(c.text), c.http);
  EXPECT_EQ(is_https_url(c.text), c.https);
  EXPECT_EQ(url_scheme(c.text), c.scheme);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlSchemeTest,
    ::testing::Values(SchemeCase{"https://www.brackwater.example/", true, true, "https"},
                      SchemeCase{"HTTPS://Host/x", true, true, "https"},
                      SchemeCase{"HtTp://X.Y", true, false, "http"},
                      SchemeCase{"http://h", true, false, "http"},
                      // A bare host name is not an address on its own.
                      SchemeCase{"www.example.com", false, false, std::nullopt},
                      SchemeCase{"", false, false, std::nullopt},
                      SchemeCase{"ftp://x/", false, false, "ftp"},
                      SchemeCase{"httpsx://h/", false, false, "httpsx"},
                      SchemeCase{"file:///etc/hosts", false, false, "file"},
                      // curl wants one to three slashes after any scheme, so the
                      // slash-less forms do not parse at all.
                      SchemeCase{"mailto:a@b", false, false, std::nullopt},
                      SchemeCase{"https:h", false, false, std::nullopt},
                      SchemeCase{"https://", false, false, std::nullopt},
                      SchemeCase{" https://h/", false, false, std::nullopt},
                      SchemeCase{"https://h/\0.evil"sv, false, false, std::nullopt}));

struct HostCase {
  std::string_view text;
  std::optional<std::string> host;
};

void PrintTo(const HostCase& c, std::ostream* os) {
  *os << c.text;
}

class UrlHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(UrlHostTest, GivesTheHost) {
  EXPECT_EQ(url_host(GetParam().text), GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(Cases, UrlHostTest,
                         ::testing::Values(HostCase{"HTTPS://Host/x", "host"},
                                           HostCase{"https://WWW.Brackwater.Example:8443/a?b#c",
                                                    "www.brackwater.example"},
                                           HostCase{"https://user:secret@h.example/", "h.example"},
                                           HostCase{"https://[::1]:8080/x", "[::1]"},
                                           HostCase{"https://[FE80::1]/", "[FE80::1]"},
                                           HostCase{"file:///etc/hosts", std::nullopt},
                                           HostCase{"www.example.com", std::nullopt},
                                           HostCase{"mailto:a@b", std::nullopt}));

struct NormalizeCase {
  std::string_view text;
  std::expected<std::string, std::string> result;
};

void PrintTo(const NormalizeCase& c, std::ostream* os) {
  *os << c.text;
}

class NormalizeUrlTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeUrlTest, SerialisesOrGivesTheParsersText) {
  EXPECT_EQ(normalize_url(GetParam().text), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeUrlTest,
    ::testing::Values(
        // The scheme is lowered, the host's case is left as written.
        NormalizeCase{"HTTPS://Host/x", "https://Host/x"}, NormalizeCase{"http://h", "http://h/"},
        NormalizeCase{"https://h/a/./b/../c?q#f", "https://h/a/c?q#f"},
        NormalizeCase{"https://h:443/", "https://h:443/"},
        NormalizeCase{"www.example.com", std::unexpected(curl_text(CURLUE_BAD_SCHEME))},
        NormalizeCase{"", std::unexpected(curl_text(CURLUE_BAD_SCHEME))},
        NormalizeCase{"https://h/a b", std::unexpected(curl_text(CURLUE_BAD_PATH))},
        NormalizeCase{"https://h:99999/", std::unexpected(curl_text(CURLUE_BAD_PORT_NUMBER))},
        NormalizeCase{"https://h/\0x"sv, std::unexpected(curl_text(CURLUE_MALFORMED_INPUT))}));

struct JoinCase {
  std::string_view base;
  std::string_view reference;
  std::expected<std::string, std::string> result;
};

void PrintTo(const JoinCase& c, std::ostream* os) {
  *os << c.base << " + " << c.reference;
}

class JoinUrlTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinUrlTest, ResolvesTheReference) {
  EXPECT_EQ(join_url(GetParam().base, GetParam().reference), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinUrlTest,
    ::testing::Values(
        // Without the final slash the last segment is a file, not a folder.
        JoinCase{"https://h/html/updater", "page.html", "https://h/html/page.html"},
        JoinCase{"https://h/html/updater/", "page.html", "https://h/html/updater/page.html"},
        JoinCase{"https://h/html/updater/", "/", "https://h/"},
        JoinCase{"https://h/html/updater/", "/news/a.html", "https://h/news/a.html"},
        JoinCase{"https://h/html/updater/", "../a.html", "https://h/html/a.html"},
        JoinCase{"https://h/html/updater/", "../../../../a.html", "https://h/a.html"},
        JoinCase{"https://h/html/updater/?q=1#top", "a.html", "https://h/html/updater/a.html"},
        JoinCase{"https://h", "a.html", "https://h/a.html"},
        JoinCase{"https://h/html/updater/", "", "https://h/html/updater/"},
        JoinCase{"https://h/html/updater/", "https://other.example/x", "https://other.example/x"},
        JoinCase{"https://h/html/updater/", "ftp://x/y", "ftp://x/y"},
        JoinCase{"https://h/html/updater/", "//cdn.example/y", "https://cdn.example/y"},
        // Without a scheme a host name is just a file name.
        JoinCase{"https://h/html/updater/", "www.example.com",
                 "https://h/html/updater/www.example.com"},
        // A space that would refuse an absolute address is encoded in a reference.
        JoinCase{"https://h/html/updater/", "a b.html", "https://h/html/updater/a%20b.html"},
        JoinCase{"https://h/html/updater/", "a\nb.html",
                 std::unexpected(curl_text(CURLUE_BAD_PATH))},
        JoinCase{"https://h/html/updater/", "mailto:a@b",
                 std::unexpected(curl_text(CURLUE_BAD_SLASHES))},
        JoinCase{"updater/", "a.html", std::unexpected(curl_text(CURLUE_BAD_SCHEME))},
        JoinCase{"https://h/\0/"sv, "a.html", std::unexpected(curl_text(CURLUE_MALFORMED_INPUT))}));

}  // namespace
}  // namespace launcher
