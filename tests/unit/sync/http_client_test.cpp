/*
 * Checks that the client's read_timeout limits each wait for bytes rather than the whole transfer.
 * It uses a loopback HTTPS server whose chunk size, pause per chunk and fault each case sets.
 */
#include "sync/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "fakes/https_test_server.hpp"
#include "fakes/temp_folder.hpp"
#include "runtime/cancellation.hpp"
#include "support/extra_root_certificates.hpp"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using testing::Fault;
using testing::HttpsTestServer;
using testing::TempFolder;

// Makes the test certificates once per process and adds their authority to the extra roots before
// any client here is created. Later calls return the same certificates, so every server in this
// file is trusted.
const testing::TestCertificates& trusted_certificates() {
  static const testing::TestCertificates made = [] {
    testing::TestCertificates certificates = testing::make_test_certificates();
    set_extra_root_certificates(certificates.ca_pem);
    return certificates;
  }();
  return made;
}

// Keeps the body and the first recorded ending. on_head refuses any status but 200. A cancellation
// is stored as a failure named "cancelled", so the run loop's stop condition end.has_value() is
// met however the transfer ends.
struct CollectingReceiver : HttpReceiver {
  std::string body;
  std::optional<TransferEnd> end;

  bool on_head(long status) override { return status == 200; }
  bool on_body(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
  void on_end(const TransferEnd& transfer_end) override { end = transfer_end; }
  void on_cancelled() override { end = TransferEnd::failed("cancelled"); }
};

struct ReadLimitCase {
  const char* name;
  std::size_t size;
  std::size_t chunk_size;
  std::chrono::milliseconds pause_per_chunk;
  Fault fault;
  std::chrono::milliseconds read_timeout;
  // Nothing: the transfer completes with the whole body.
  std::optional<std::string_view> error;
};

// The read limit bounds each wait for bytes, never a transfer as a whole: a
// quiet spell longer than the limit fails even right after a fast burst, and
// a trickle far below a byte a second goes on while each gap stays shorter.
TEST(HttpClientReadLimit, BoundsEachWaitForBytes) {
  // The first case sends 192 KiB in 64 KiB chunks and then stalls for 3 s, past its 1 s limit. The
  // second sends 4 single bytes 1.5 s apart under a 3 s limit, so it completes although it
  // averages under a byte a second.
  const ReadLimitCase cases[] = {
      {"a stall after a burst", 256 * 1024, 64 * 1024, 0ms,
       Fault{.kind = Fault::Kind::stall, .bytes = 192 * 1024, .stall_for = 3s}, 1s,
       "Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds"},
      {"a trickle of single bytes", 4, 1, 1500ms, Fault{}, 3s, std::nullopt},
  };
  for (const ReadLimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder root;
    std::string served(c.size, '\0');
    // A repeating alphabet, so a lost, doubled or shifted chunk changes the body compared below.
    for (std::size_t i = 0; i < served.size(); ++i) served[i] = static_cast<char>('a' + i % 26);
    testing::write_file(root / "file.bin", served);
    HttpsTestServer server(
        trusted_certificates(),
        {.root = root.path(), .chunk_size = c.chunk_size, .pause_per_chunk = c.pause_per_chunk});
    server.set_fault("/file.bin", c.fault);

    HttpClientOptions options;
    options.read_timeout = c.read_timeout;
    auto client = HttpClient::create(options);
    ASSERT_TRUE(client) << client.error();
    CollectingReceiver receiver;
    (*client)->start(server.base_url() + "/file.bin", receiver);
    (*client)->run(runtime::CancellationToken(), [&receiver] { return receiver.end.has_value(); });

    ASSERT_TRUE(receiver.end);
    // A timeout ends the transfer as a failure, not as a stop by the receiver, so stopped stays
    // false in both cases.
    EXPECT_FALSE(receiver.end->stopped);
    if (c.error) {
      EXPECT_EQ(receiver.end->error, std::optional<std::string>(*c.error));
    } else {
      EXPECT_EQ(receiver.end->error, std::nullopt);
      EXPECT_EQ(receiver.body, served);
    }
  }
}

}  // namespace
}  // namespace launcher
