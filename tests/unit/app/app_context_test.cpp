/*
 * Checks that generate_app_context turns the launcher configuration text into the shell's
 * application context. The context embeds every page file under renderer/ byte for byte, with the
 * type page_mime_type gives. It also carries the identifier, the product name and a content
 * security policy built from the home page's host. The policy text and the extension-to-type table
 * are also pinned on their own, so a change to either shows up here and not only through the
 * context.
 */
#include "app/app_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "config/launcher_config.hpp"

namespace launcher {
namespace {

// Reads in binary so bytes are compared with no line-ending translation; a file that cannot be
// opened yields an empty string, which then fails the comparison against a non-empty embedded
// file.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The page is compiled in byte for byte: every file of renderer/ (and only
// those) with the type the web view needs to use it.
TEST(AppContext, EmbedsEveryPageFileExactly) {
  const auto context = generate_app_context(compiled_launcher_config_text());
  ASSERT_TRUE(context.has_value()) << context.error();
  const std::filesystem::path renderer = std::filesystem::path(LAUNCHER_SOURCE_DIR) / "renderer";

  std::set<std::string> on_disk;
  // Walks the source tree at test time, so adding a page file without rebuilding the embedded copy
  // fails here.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(renderer)) {
    const std::string relative = entry.path().lexically_relative(renderer).generic_string();
    // The dot check looks only at the first character of the whole relative path: a top-level
    // ".gitignore" is left out, but "assets/.keep" would still be expected; directories drop out
    // through is_regular_file.
    if (entry.is_regular_file() && relative.find("node_modules/") == std::string::npos &&
        relative.find("tests/") == std::string::npos && relative[0] != '.') {
      on_disk.insert(relative);
    }
  }
  std::set<std::string> embedded;
  for (const shell::EmbeddedFile& file : context->files) {
    embedded.insert(file.path);
    // Each embedded file is compared with its source, and its path must resolve under renderer/ or
    // the read comes back empty.
    EXPECT_EQ(file.bytes, file_bytes(renderer / file.path)) << file.path;
    EXPECT_EQ(file.mime_type, page_mime_type(file.path));
  }
  // Set equality fails both on a page file that was not embedded and on an embedded file with no
  // source.
  EXPECT_EQ(embedded, on_disk);
  EXPECT_TRUE(embedded.contains("index.html"));
}

TEST(AppContext, DescribesTheLauncher) {
  const auto context = generate_app_context(compiled_launcher_config_text());
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->identifier, "fail.morrowgate.launcher");
  EXPECT_EQ(context->product_name, "Brackwater Launcher");
  EXPECT_EQ(context->content_security_policy,
            page_content_security_policy("www.brackwater.example"));
}

TEST(AppContext, ThePolicyFramesTheHomePagesHostWithItsPort) {
  // A source without a port would admit https's own port only.
  const auto context = generate_app_context(
      R"({"homePage": "https://127.0.0.1:47443/", "updaterBaseUrl": "https://127.0.0.1:47443/u/"})");
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->content_security_policy, page_content_security_policy("127.0.0.1:47443"));
  // Text that does not parse still yields a context, and its policy falls back to the compiled
  // configuration's home host.
  EXPECT_EQ(generate_app_context("not a configuration")->content_security_policy,
            page_content_security_policy("www.brackwater.example"));
}

TEST(AppContext, ThePolicyLetsFramesShowOnlyTheOperatorsHostOverHttps) {
  // Frames may show the host and any subdomain of it, over https only; everything else is limited
  // to the page's own origin, and images may also come from data: addresses.
  EXPECT_EQ(page_content_security_policy("www.brackwater.example"),
            "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
            "frame-src https://www.brackwater.example https://*.www.brackwater.example; "
            "connect-src 'self'");
}

TEST(AppContext, PageFilesAreServedWithTheTypeOfTheirExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Extensions match without regard to case ("Background.JPG" is image/jpeg), and a name with no
  // extension such as "LICENSE" is served as application/octet-stream.
  for (const Case c :
       {Case{"index.html", "text/html; charset=utf-8"},
        Case{"styles.css", "text/css; charset=utf-8"},
        Case{"renderer.js", "text/javascript; charset=utf-8"}, Case{"assets/logo.png", "image/png"},
        Case{"assets/Background.JPG", "image/jpeg"}, Case{"assets/icon.svg", "image/svg+xml"},
        Case{"LICENSE", "application/octet-stream"}}) {
    EXPECT_EQ(page_mime_type(c.path), c.type) << c.path;
  }
}

}  // namespace
}  // namespace launcher
