#include "sync/manifest_fetch.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fakes/https_test_server.hpp"
#include "fakes/publish_game.hpp"
#include "fakes/temp_folder.hpp"
#include "runtime/cancellation.hpp"
#include "support/extra_root_certificates.hpp"
#include "sync/http_client.hpp"

namespace launcher {
namespace {

using testing::Fault;
using testing::HttpsTestServer;
using testing::TempFolder;

constexpr std::size_t kLimit = kManifestSizeLimit;
const std::string kTooLarge = "files.xml is too large.";

// Bytes with no period a piece of the buffer could line up with, so that a
// piece lost, doubled or out of order shows.
std::string body_of(const std::size_t size) {
  return testing::incompressible_bytes(size, 7);
}

// Nothing refused: the result is every byte sent, in order.
void expect_result(const SyncResult<std::string>& body, const std::optional<std::string>& refusal,
                   const std::string& sent) {
  if (refusal) {
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), SyncError::message(*refusal));
  } else {
    ASSERT_TRUE(body) << fmt_sync_error(body.error());
    EXPECT_EQ(body->size(), sent.size());
    EXPECT_TRUE(*body == sent) << "the bytes differ";
  }
}

struct BodyCase {
  const char* name;
  std::size_t size;
  Fault fault;
  std::optional<std::string> refusal;
};

// However the server frames files.xml, the result is its bytes exactly, up to
// the limit; one byte past it is refused, whether announced or not.
TEST(ManifestFetch, ReadsTheWholeBodyUpToTheLimit) {
  const Fault chunked{.kind = Fault::Kind::chunked};
  const BodyCase cases[] = {
      {"announced, at the limit", kLimit, Fault{}, std::nullopt},
      {"announced, empty", 0, Fault{}, std::nullopt},
      {"not announced, small", 1000, chunked, std::nullopt},
      {"not announced, at the limit", kLimit, chunked, std::nullopt},
      {"announced past the limit", kLimit + 1, Fault{}, kTooLarge},
      {"not announced, past the limit", kLimit + 1, chunked, kTooLarge},
  };
  const TempFolder root;
  const auto certificates = testing::make_test_certificates();
  set_extra_root_certificates(certificates.ca_pem);
  // An odd write size, so that the chunks the client sees never line up
  // with the pieces the body is kept in.
  HttpsTestServer server(certificates, {.root = root.path(), .chunk_size = 40'009});
  auto client = HttpClient::create(HttpClientOptions{});
  ASSERT_TRUE(client) << client.error();
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string served = body_of(c.size);
    testing::write_file(root / "files.xml", served);
    server.set_fault("/files.xml", c.fault);

    expect_result(
        fetch_manifest(**client, server.base_url() + "/files.xml", runtime::CancellationToken()),
        c.refusal, served);
  }
}

struct AnnouncedCase {
  const char* name;
  std::optional<std::uint64_t> announced;
  long status;
  std::size_t size;
  std::optional<std::string> refusal;
};

// What a client hands the receiver, in the order it hands it: the announced
// length, the status, then the body in pieces. Through our client no HTTP/1.1
// answer brings more bytes than it announced (it stops at the length); the
// receiver must not rely on that.
TEST(ManifestReceiver, TheAnnouncedLengthNeverDecidesWhatIsKept) {
  const AnnouncedCase cases[] = {
      {"longer than announced", 1000, 200, 3 * 1024 * 1024 + 17, std::nullopt},
      {"longer than announced, past the limit", 1000, 200, kLimit + 1, kTooLarge},
      {"announced at the limit, longer", kLimit, 200, kLimit + 1, kTooLarge},
      {"shorter than announced", kLimit, 200, 5000, std::nullopt},
      {"an error page announced past the limit", kLimit + 1, 404, 0,
       "Update server returned HTTP 404 Not Found for files.xml."},
  };
  constexpr std::size_t kChunk = 16 * 1024;
  for (const AnnouncedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = "https://127.0.0.1:1/files.xml";
    ManifestReceiver receiver(url);
    const std::string sent = body_of(c.size);
    bool accepted = !c.announced || receiver.on_announced_length(*c.announced);
    accepted = accepted && receiver.on_head(c.status);
    for (std::size_t at = 0; accepted && at < sent.size(); at += kChunk) {
      accepted = receiver.on_body(std::string_view(sent).substr(at, kChunk));
    }
    receiver.on_end(accepted ? TransferEnd::completed() : TransferEnd::stopped_by_receiver());

    ASSERT_TRUE(receiver.ended());
    ASSERT_TRUE(receiver.result());
    expect_result(*receiver.result(), c.refusal, sent);
  }
}

}  // namespace
}  // namespace launcher
