// What the HTTPS client trusts and how it holds its connections, against real
// servers on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fakes/https_test_server.hpp"
#include "fakes/temp_folder.hpp"
#include "runtime/cancellation.hpp"
#include "support/extra_root_certificates.hpp"
#include "sync/http_client.hpp"

namespace launcher {
namespace {

using testing::HttpsTestServer;
using testing::TempFolder;
using testing::TestCertificates;

// The tests of this process share the extra roots: each test here puts back
// what it found (nothing trusted besides the compiled-in roots when it found
// nothing).
class ExtraRootsRestored {
 public:
  ExtraRootsRestored() = default;
  ExtraRootsRestored(const ExtraRootsRestored&) = delete;
  ExtraRootsRestored& operator=(const ExtraRootsRestored&) = delete;
  ~ExtraRootsRestored() { set_extra_root_certificates(saved_.value_or(std::string())); }

 private:
  const std::optional<std::string> saved_ = extra_root_certificates();
};

// Fetches `names` one after the other, each started as the one before ends,
// as each slot of the download stage does.
struct FetchInTurn : HttpReceiver {
  FetchInTurn(HttpClient& client_in, std::string base_url_in, std::vector<std::string> names_in)
      : client(client_in), base_url(std::move(base_url_in)), names(std::move(names_in)) {}

  HttpClient& client;
  const std::string base_url;
  const std::vector<std::string> names;
  std::vector<std::string> bodies;
  std::string body;
  std::optional<std::string> error;
  bool done = false;

  void start_next() {
    if (bodies.size() == names.size()) {
      done = true;
      return;
    }
    body.clear();
    client.start(base_url + "/" + names[bodies.size()], *this);
  }
  bool on_head(long status) override { return status == 200; }
  bool on_body(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
  void on_end(const TransferEnd& end) override {
    if (end.stopped || end.error) {
      error = end.error.value_or("stopped by the receiver");
      done = true;
      return;
    }
    bodies.push_back(std::move(body));
    start_next();
  }
  void on_cancelled() override {
    error = "cancelled";
    done = true;
  }
};

std::string small_file(const std::size_t index) {
  return std::string(1024 + index * 53, static_cast<char>('a' + index % 26));
}

// Many small files over one client cost no more connections than there are
// transfers at once: each connection serves request after request.
TEST(HttpClientConnections, OneClientReusesItsConnectionsFileAfterFile) {
  const ExtraRootsRestored restored;
  const TestCertificates certificates = testing::make_test_certificates();
  set_extra_root_certificates(certificates.ca_pem);
  const TempFolder root;
  constexpr std::size_t kSlots = 4;
  constexpr std::size_t kFilesPerSlot = 12;
  std::vector<std::vector<std::string>> names(kSlots);
  for (std::size_t i = 0; i < kSlots * kFilesPerSlot; ++i) {
    const std::string name = "file-" + std::to_string(i) + ".bin";
    testing::write_file(root / name, small_file(i));
    names[i % kSlots].push_back(name);
  }
  HttpsTestServer server(certificates, {.root = root.path()});

  auto client = HttpClient::create({});
  ASSERT_TRUE(client) << client.error();
  std::vector<FetchInTurn> slots;
  slots.reserve(kSlots);
  for (auto& slot_names : names) slots.emplace_back(**client, server.base_url(), slot_names);
  for (auto& slot : slots) slot.start_next();
  (*client)->run(runtime::CancellationToken(), [&slots] {
    return std::ranges::all_of(slots, [](const FetchInTurn& slot) { return slot.done; });
  });

  for (std::size_t s = 0; s < kSlots; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(slots[s].error, std::nullopt);
    ASSERT_EQ(slots[s].bodies.size(), kFilesPerSlot);
    for (std::size_t f = 0; f < kFilesPerSlot; ++f) {
      EXPECT_EQ(slots[s].bodies[f], small_file(f * kSlots + s));
    }
  }
  EXPECT_EQ(server.requests().size(), kSlots * kFilesPerSlot);
  EXPECT_LE(server.connections(), static_cast<int>(kSlots));
}

struct TrustCase {
  const char* name;
  bool trust_the_servers_authority;  // otherwise an authority of its own is trusted
  bool fetched;
};

// Only the roots trusted when a client is made verify its servers: a change
// of the extra roots reaches the clients made after it, and an authority
// that is not among them is refused.
TEST(HttpClientTrust, VerifiesAgainstTheRootsOfItsTime) {
  const ExtraRootsRestored restored;
  const TestCertificates served = testing::make_test_certificates();
  const TestCertificates other = testing::make_test_certificates();
  const TempFolder root;
  testing::write_file(root / "file.bin", small_file(0));
  HttpsTestServer server(served, {.root = root.path()});

  const TrustCase cases[] = {
      {"the server's authority", true, true},
      {"another authority", false, false},
      {"the server's authority again", true, true},
  };
  for (const TrustCase& c : cases) {
    SCOPED_TRACE(c.name);
    set_extra_root_certificates(c.trust_the_servers_authority ? served.ca_pem : other.ca_pem);
    auto client = HttpClient::create({});
    ASSERT_TRUE(client) << client.error();
    FetchInTurn fetch(**client, server.base_url(), {"file.bin"});
    fetch.start_next();
    (*client)->run(runtime::CancellationToken(), [&fetch] { return fetch.done; });

    if (c.fetched) {
      EXPECT_EQ(fetch.error, std::nullopt);
      EXPECT_EQ(fetch.bodies, std::vector<std::string>{small_file(0)});
    } else {
      ASSERT_TRUE(fetch.error);
      EXPECT_NE(fetch.error->find("certificate"), std::string::npos) << *fetch.error;
      EXPECT_TRUE(fetch.bodies.empty());
    }
  }
}

}  // namespace
}  // namespace launcher
