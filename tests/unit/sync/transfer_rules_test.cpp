// The small rules of a transfer: where a packed file lives, how a status
// reads, and when progress is reported.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

#include "sync/http_status.hpp"
#include "sync/packed_file_url.hpp"
#include "sync/transfer_progress.hpp"

namespace launcher {
namespace {

using namespace std::chrono_literals;

// The expected URLs show the rule: the manifest URL loses its last path segment, query and
// fragment, each segment of the file path is percent-encoded, "." and ".." segments are dropped
// rather than resolved, and ".zst" is appended.
TEST(PackedFileUrl, FolderOfTheManifestPlusEncodedSegments) {
  struct Case {
    const char* manifest;
    const char* path;
    const char* url;
  };
  // For example, "a b/c#d.txt" becomes "a%20b/c%23d.txt": slashes stay, while space, '#', '%'
  // itself (%25), bytes above 0x7E and 0x7F are encoded as uppercase hex.
  const std::vector<Case> cases = {
      {"https://update.example/v2/files.xml", "common-client/system/l2.exe",
       "https://update.example/v2/common-client/system/l2.exe.zst"},
      {"https://update.example:8443/v2/files.xml?x=1#top", "a/b.txt",
       "https://update.example:8443/v2/a/b.txt.zst"},
      {"https://update.example/files.xml", "a b/c#d.txt",
       "https://update.example/a%20b/c%23d.txt.zst"},
      {"https://update.example/v2/", "x/%?<>\"`{}\\.dat",
       "https://update.example/v2/x/%25%3F%3C%3E%22%60%7B%7D%5C.dat.zst"},
      {"https://update.example/v2/files.xml", "caf\xc3\xa9/\x7f.bin",
       "https://update.example/v2/caf%C3%A9/%7F.bin.zst"},
      {"https://update.example/v2/files.xml", "a/./../b.txt",
       "https://update.example/v2/a/b.txt.zst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto url = packed_file_url(c.manifest, c.path);
    // ASSERT stops this case on a failed result and prints its error, so the dereference below
    // only runs on success.
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, c.url);
  }
}

TEST(HttpStatusText, StandardPhraseOrUnknown) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
  EXPECT_EQ(http_status_text(302), "302 Found");
  // A code with no standard phrase still keeps its number, followed by a placeholder.
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

TEST(TransferProgress, ReportsEvery150MillisecondsAndAtTheLastByte) {
  // Either condition alone is enough: 150 ms since the last report, or the byte count reaching the
  // total; 10 of 100 bytes after 149 ms meets neither.
  EXPECT_FALSE(transfer_report_due(149ms, 10, 100));
  EXPECT_TRUE(transfer_report_due(150ms, 10, 100));
  EXPECT_TRUE(transfer_report_due(0ms, 100, 100));
  EXPECT_FALSE(transfer_report_due(0ms, 99, 100));
}

TEST(TransferProgress, RateCountsAtLeastOneMillisecond) {
  // Durations under one millisecond count as one, so 1,000,000 bytes in 0 or 500 microseconds give
  // 1,000,000,000 bytes per second, while 3,000 bytes in 2 s give 1,500.
  EXPECT_EQ(transfer_rate(1'000'000, 0ns), 1'000'000'000u);
  EXPECT_EQ(transfer_rate(1'000'000, 500us), 1'000'000'000u);
  EXPECT_EQ(transfer_rate(3'000, 2s), 1'500u);
  EXPECT_EQ(transfer_rate(0, 1s), 0u);
  // The largest byte count over zero time comes out as the largest value itself, not a wrapped
  // one.
  EXPECT_EQ(transfer_rate(std::numeric_limits<std::uint64_t>::max(), 0ns),
            std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace launcher
