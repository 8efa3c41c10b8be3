/*
 * Tests navigation handling for the web view. on_navigation returns whether the view keeps a URL,
 * and hands any URL it gives up to the callback for the default browser. allowed_hosts_of gathers
 * the hosts of the home page and updater base URL. on_page_load shows the hidden "main" window
 * once the page has finished loading. The cases pin which URLs stay: non-http schemes, loopback
 * names and the listed hosts in any case or port. Any other http or https URL leaves, including
 * ones the parser cannot read.
 */
#include "app/navigation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/headless/headless_backend.hpp"
#include "unit/app/hidden_main_window.hpp"

namespace launcher {
namespace {

using testing::hidden_main_window;

// Listed in lower case; matching must not depend on how a URL spells the host.
const AllowedHosts kOperatorHosts{"www.brackwater.example", "update.brackwater.example"};

struct NavigationCase {
  std::string_view url;
  bool stays;
  // What goes to the default browser; nothing when the web view keeps it.
  std::optional<std::string_view> opened;
};

void PrintTo(const NavigationCase& c, std::ostream* os) {
  *os << c.url;
}

class OnNavigationTest : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(OnNavigationTest, KeepsOrHandsOver) {
  const NavigationCase& c = GetParam();
  std::vector<std::string> opened;

  const bool stays = on_navigation(c.url, kOperatorHosts,
                                   [&opened](std::string_view url) { opened.emplace_back(url); });

  EXPECT_EQ(stays, c.stays);
  if (c.opened) {
    EXPECT_EQ(opened, std::vector<std::string>{std::string(*c.opened)});
  } else {
    EXPECT_TRUE(opened.empty());
  }
}

// Schemes other than http and https are never handed to the browser, whatever their host.
INSTANTIATE_TEST_SUITE_P(
    OtherSchemes, OnNavigationTest,
    ::testing::Values(NavigationCase{"mailto:support@brackwater.example", true, std::nullopt},
                      NavigationCase{"data:text/html,<p>hello</p>", true, std::nullopt},
                      NavigationCase{"about:blank", true, std::nullopt},
                      NavigationCase{"brackwater-app://localhost/index.html", true, std::nullopt},
                      NavigationCase{"ftp://files.example/client.zip", true, std::nullopt}));

INSTANTIATE_TEST_SUITE_P(
    Loopback, OnNavigationTest,
    ::testing::Values(NavigationCase{"http://localhost/", true, std::nullopt},
                      NavigationCase{"http://localhost:1420/index.html", true, std::nullopt},
                      NavigationCase{"https://127.0.0.1:8443/x?y=1", true, std::nullopt},
                      NavigationCase{"http://app.localhost/index.html", true, std::nullopt},
                      NavigationCase{"https://launcher.localhost/", true, std::nullopt},
                      NavigationCase{"http://[::1]:8080/", true, std::nullopt},
                      // Other loopback addresses are not the launcher's own.
                      NavigationCase{"http://127.0.0.2/", false, "http://127.0.0.2/"},
                      NavigationCase{"http://evil-localhost/", false, "http://evil-localhost/"},
                      NavigationCase{"http://localhost.evil.example/", false,
                                     "http://localhost.evil.example/"}));

// Listed hosts stay over http or https on any port and in any case; only exact host names match.
INSTANTIATE_TEST_SUITE_P(
    Hosts, OnNavigationTest,
    ::testing::Values(
        NavigationCase{"https://www.brackwater.example/", true, std::nullopt},
        NavigationCase{"http://www.brackwater.example/", true, std::nullopt},
        NavigationCase{"https://www.brackwater.example:8443/news/2024?page=2#top", true,
                       std::nullopt},
        NavigationCase{"https://update.brackwater.example/html/updater/seasonal.html", true,
                       std::nullopt},
        NavigationCase{"https://WWW.Brackwater.Example/", true, std::nullopt},
        NavigationCase{"https://video.example/watch", false, "https://video.example/watch"},
        NavigationCase{"https://video.example/watch?v=abc&t=10", false,
                       "https://video.example/watch?v=abc&t=10"},
        // Neither a subdomain nor the parent of a listed host is listed.
        NavigationCase{"https://shop.www.brackwater.example/", false,
                       "https://shop.www.brackwater.example/"},
        NavigationCase{"https://brackwater.example/", false, "https://brackwater.example/"},
        NavigationCase{"https://www.brackwater.example.video.example/", false,
                       "https://www.brackwater.example.video.example/"},
        // Addresses a browser takes that our parser refuses still leave the
        // web view: their scheme is http or https all the same.
        NavigationCase{"https://ev!l.example/", false, "https://ev!l.example/"},
        NavigationCase{"HTTPS://evil.example:99999/", false, "HTTPS://evil.example:99999/"},
        NavigationCase{"https://www.brackwater.example/?q=a b", false,
                       "https://www.brackwater.example/?q=a b"}));

struct HostsCase {
  std::string_view home_page;
  std::string_view updater_base_url;
  AllowedHosts hosts;
};

void PrintTo(const HostsCase& c, std::ostream* os) {
  *os << c.home_page << " + " << c.updater_base_url;
}

class AllowedHostsOfTest : public ::testing::TestWithParam<HostsCase> {};

TEST_P(AllowedHostsOfTest, CollectsTheHosts) {
  EXPECT_EQ(allowed_hosts_of(GetParam().home_page, GetParam().updater_base_url), GetParam().hosts);
}

// Hosts come out lower-cased with their port dropped, IPv6 literals keep their brackets,
// duplicates collapse to one entry, and an unparseable, empty or non-http address adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, AllowedHostsOfTest,
    ::testing::Values(
        HostsCase{"https://www.brackwater.example/",
                  "https://www.brackwater.example/html/updater/",
                  {"www.brackwater.example"}},
        HostsCase{"https://www.brackwater.example/",
                  "https://update.brackwater.example/updater/",
                  {"www.brackwater.example", "update.brackwater.example"}},
        HostsCase{"https://WWW.Brackwater.Example:8443/",
                  "http://[::1]:8080/",
                  {"www.brackwater.example", "[::1]"}},
        HostsCase{"https://WWW.Brackwater.example:443/",
                  "https://WWW.Brackwater.example:443/html/updater/",
                  {"www.brackwater.example"}},
        HostsCase{
            "not an address", "https://update.brackwater.example/", {"update.brackwater.example"}},
        HostsCase{"https://www.brackwater.example/", "", {"www.brackwater.example"}},
        HostsCase{"file:///srv/launcher/index.html", "mailto:support@brackwater.example", {}}));

// A configuration written with capitals and the default port still keeps the
// operator's own pages, however the web view spells their addresses.
TEST(OnNavigation, KeepsThePagesOfAHostWrittenWithCapitalsAndTheDefaultPort) {
  // Hosts collected from a capitalised address with an explicit default port must still match the
  // plain spellings the web view reports.
  const AllowedHosts hosts = allowed_hosts_of("https://WWW.Brackwater.example:443/",
                                              "https://WWW.Brackwater.example:443/html/updater/");
  for (const std::string_view url :
       {"https://www.brackwater.example/news", "https://WWW.BRACKWATER.EXAMPLE:443/",
        "http://www.brackwater.example:80/",
        "https://www.brackwater.example/html/updater/x.html"}) {
    std::vector<std::string> opened;
    EXPECT_TRUE(on_navigation(url, hosts, [&](std::string_view u) { opened.emplace_back(u); }))
        << url;
    EXPECT_TRUE(opened.empty()) << url;
  }
}

TEST(OnPageLoad, ShowsTheMainWindowOnceThePageHasFinished) {
  shell::HeadlessApp app({}, "fail.morrowgate.launcher", {});
  ASSERT_TRUE(app.create_window(hidden_main_window()));

  // A started load leaves the window hidden; only the finished event shows it.
  on_page_load(app, shell::PageLoadEvent::started);
  ASSERT_TRUE(app.window("main"));
  EXPECT_FALSE(app.window("main")->visible);

  on_page_load(app, shell::PageLoadEvent::finished);
  EXPECT_TRUE(app.window("main")->visible);
}

}  // namespace
}  // namespace launcher
