/*
 * Exercises the HTTPS test server, with libcurl as the client: serving files byte for byte under a
 * root, refusing paths outside it, certificate checks, injected faults, a body swap, a redirect to
 * a plain server, and concurrent stalled transfers that end when the server is destroyed. prepare
 * configures an easy handle that writes into a Transfer; fetch runs it to completion and collects
 * the status and headers. eventually polls for what the server settles on its own threads after
 * the client has returned. The certificates are made once and shared by every server and client in
 * the process.
 */
#include "fakes/https_test_server.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/temp_folder.hpp"

namespace launcher::testing {
namespace {

using namespace std::chrono_literals;

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Multi = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Made on first use and then reused, so every server and every client trusts the same test
// authority.
const TestCertificates& certificates() {
  static const TestCertificates made = make_test_certificates();
  return made;
}

// Not a run of one byte: a body cut or shifted anywhere must compare unequal.
std::string patterned_bytes(const std::size_t size) {
  // Byte i is (7i + i/251) mod 256: byte 1 is 7, and byte 251 is (1757 + 1) mod 256 = 222.
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

std::string lower_case(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](const unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Defaults: trust the test authority, send no extra headers, resolve names normally and follow no
// redirects.
struct ClientOptions {
  bool trust_test_ca = true;
  std::vector<std::string> headers{};
  std::optional<std::string> resolve{};  // CURLOPT_RESOLVE entry
  bool follow_https_redirects = false;
};

// One transfer's outcome as the client saw it; `received` may be watched
// from another thread while the transfer runs.
struct Transfer {
  Easy easy{curl_easy_init(), &curl_easy_cleanup};
  HeaderList headers{nullptr, &curl_slist_free_all};
  HeaderList resolve{nullptr, &curl_slist_free_all};
  std::string body;
  // Atomic because a test thread polls it while the multi interface writes the body on the client
  // thread.
  std::atomic<std::size_t> received{0};
  CURLcode code = CURLE_OK;
  long status = 0;
  std::map<std::string, std::string> response_headers;  // names lower-cased

  // Request -1 selects the last response. If a header name repeats, the later value overwrites the
  // earlier one in the map.
  void collect_response() {
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    for (curl_header* header = nullptr;
         (header = curl_easy_nextheader(easy.get(), CURLH_HEADER, -1, header)) != nullptr;) {
      response_headers[lower_case(header->name)] = header->value;
    }
  }
};

// curl always passes 1 for the item size, so count is the byte count. Returning 0 instead of count
// makes curl abort the transfer with a write error, which is how a failed append is reported
// without an exception crossing the C callback.
std::size_t keep_body(char* data, std::size_t, std::size_t count, void* transfer) noexcept {
  auto& into = *static_cast<Transfer*>(transfer);
  try {
    into.body.append(data, count);
  } catch (...) {
    return 0;
  }
  // Published only after the append, so a watcher never sees a count larger than the body already
  // holds.
  into.received = into.body.size();
  return count;
}

std::unique_ptr<Transfer> prepare(const std::string& url, const ClientOptions& options = {}) {
  auto transfer = std::make_unique<Transfer>();
  CURL* const easy = transfer->easy.get();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);  // ".." must reach the server as written
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  if (options.trust_test_ca) {
    const std::string& pem = certificates().ca_pem;
    curl_blob blob{
        .data = const_cast<char*>(pem.data()), .len = pem.size(), .flags = CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  }
  for (const auto& header : options.headers) {
    // The list head is released to curl_slist_append and the result taken back, so the list stays
    // owned by the Transfer and lives as long as the handle that points to it.
    transfer->headers.reset(curl_slist_append(transfer->headers.release(), header.c_str()));
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers.get());
  if (options.resolve) {
    transfer->resolve.reset(curl_slist_append(nullptr, options.resolve->c_str()));
    curl_easy_setopt(easy, CURLOPT_RESOLVE, transfer->resolve.get());
  }
  if (options.follow_https_redirects) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // Only https targets are followed; a redirect to http then fails with
    // CURLE_UNSUPPORTED_PROTOCOL instead of being sent.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  return transfer;
}

std::unique_ptr<Transfer> fetch(const std::string& url, const ClientOptions& options = {}) {
  auto transfer = prepare(url, options);
  // The result code is stored, not asserted, so tests can expect failures; status and headers are
  // collected either way.
  transfer->code = curl_easy_perform(transfer->easy.get());
  transfer->collect_response();
  return transfer;
}

// Polls: what the server does after the client returned happens on its own threads.
template <typename Condition>
bool eventually(const Condition& condition) {
  // Checks every 5 ms for up to 20 seconds, then returns false so the caller's EXPECT reports the
  // timeout.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class HttpsTestServerTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  // 100,000 patterned bytes, far more than the 16 KiB chunk_size the server is given in SetUp.
  const std::string file_ = patterned_bytes(100'000);
  std::unique_ptr<HttpsTestServer> server_;

  void SetUp() override {
    write_file(temp_ / "root" / "file.bin", file_);
    write_file(temp_ / "root" / "dir" / "a b.bin", file_);
    // Sits beside the root, so any response carrying its text would show a path escaping the root.
    write_file(temp_ / "outside.bin", "not to be served");
    server_ = std::make_unique<HttpsTestServer>(
        certificates(), HttpsTestServerOptions{.root = temp_ / "root", .chunk_size = 16 * 1024});
  }

  std::string url(const std::string& target) const { return server_->base_url() + target; }
};

TEST_F(HttpsTestServerTest, ServesFilesExactlyAndLogsRequestsAsSent) {
  // Asking for compression must not change the bytes: the launcher hashes
  // what the server sends.
  const auto transfer =
      fetch(url("/dir/a%20b.bin?v=1"),
            {.headers = {"Cache-Control: no-cache", "Accept-Encoding: gzip, br"}});
  ASSERT_EQ(transfer->code, CURLE_OK) << curl_easy_strerror(transfer->code);
  EXPECT_EQ(transfer->status, 200);
  EXPECT_EQ(transfer->body, file_);
  EXPECT_EQ(transfer->response_headers["content-length"], std::to_string(file_.size()));
  EXPECT_FALSE(transfer->response_headers.contains("content-encoding"));

  const auto requests = server_->requests();
  // The log keeps the target as sent, query and percent escape included, while requests_for counts
  // by the decoded path without the query.
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/dir/a%20b.bin?v=1");
  const auto cache_control = requests[0].headers.equal_range("cache-control");
  ASSERT_EQ(std::distance(cache_control.first, cache_control.second), 1);
  EXPECT_EQ(cache_control.first->second, "no-cache");
  EXPECT_TRUE(requests[0].headers.contains("host"));
  // Header names are logged in lower case, and the log holds only the client's own headers.
  EXPECT_FALSE(requests[0].headers.contains("remote_addr"));
  EXPECT_EQ(server_->requests_for("/dir/a b.bin"), 1);
  EXPECT_TRUE(eventually([&] { return server_->in_flight() == 0; }));
  EXPECT_EQ(server_->max_in_flight(), 1);
}

TEST_F(HttpsTestServerTest, AnswersNotFoundOutsideTheFilesUnderTheRoot) {
  // A missing file, a folder, a raw "..", an encoded "..", and encoded slashes; CURLOPT_PATH_AS_IS
  // sends each unchanged. All five must be 404 and all five logged.
  for (const std::string target : {"/missing.bin", "/dir", "/../outside.bin", "/%2e%2e/outside.bin",
                                   "/dir/..%2F..%2Foutside.bin"}) {
    SCOPED_TRACE(target);
    const auto transfer = fetch(url(target));
    ASSERT_EQ(transfer->code, CURLE_OK) << curl_easy_strerror(transfer->code);
    EXPECT_EQ(transfer->status, 404);
    EXPECT_EQ(transfer->body.find("not to be served"), std::string::npos);
  }
  EXPECT_EQ(server_->requests().size(), 5U);
}

TEST_F(HttpsTestServerTest, RefusesAFixedPortThatAnotherServerHolds) {
  // A second server on a taken port would share its connections with the
  // first one; it must fail instead, naming the port.
  const int taken = server_->port();
  // The constructor must throw a runtime_error naming the port, and the first server must still
  // serve afterwards.
  try {
    const HttpsTestServer second(certificates(),
                                 HttpsTestServerOptions{.root = temp_ / "root", .port = taken});
    ADD_FAILURE() << "a second server listens on port " << taken;
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "port " + std::to_string(taken) + " on 127.0.0.1 is already in use");
  }
  const auto transfer = fetch(url("/file.bin"));
  ASSERT_EQ(transfer->code, CURLE_OK) << curl_easy_strerror(transfer->code);
  EXPECT_EQ(transfer->body, file_);
}

TEST_F(HttpsTestServerTest, WebPagesSayTheyAreWebPages) {
  write_file(temp_ / "root" / "page.html", "<!doctype html><p>hello");
  const auto page = fetch(url("/page.html"));
  ASSERT_EQ(page->code, CURLE_OK) << curl_easy_strerror(page->code);
  EXPECT_EQ(page->response_headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(fetch(url("/file.bin"))->response_headers["content-type"], "application/octet-stream");
}

TEST_F(HttpsTestServerTest, TheCertificateIsVerified) {
  const std::string port = std::to_string(server_->port());
  const struct {
    std::string url;
    ClientOptions client;
    CURLcode code;
  } cases[] = {
      {"https://127.0.0.1:" + port + "/file.bin", {}, CURLE_OK},
      {"https://localhost:" + port + "/file.bin", {}, CURLE_OK},
      // Only the system's roots: the test authority is not among them.
      {"https://127.0.0.1:" + port + "/file.bin",
       {.trust_test_ca = false},
       CURLE_PEER_FAILED_VERIFICATION},
      // The right server under a name its certificate does not carry.
      {"https://elsewhere.test:" + port + "/file.bin",
       {.resolve = "elsewhere.test:" + port + ":127.0.0.1"},
       CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const auto& [target, client, code] : cases) {
    SCOPED_TRACE(target);
    // Cleared for each case so that the request count belongs to that case alone.
    server_->reset_log();
    const auto transfer = fetch(target, client);
    EXPECT_EQ(transfer->code, code) << curl_easy_strerror(transfer->code);
    // A refused handshake never gets as far as a request.
    EXPECT_EQ(server_->requests().size(), code == CURLE_OK ? 1U : 0U);
    if (code == CURLE_OK) {
      EXPECT_EQ(transfer->body, file_);
    }
  }
}

// A short body declares the full length and stops at 20,000 bytes, which curl reports as a partial
// file. A drop mid-body uses chunked encoding, so only some error is required. The redirect to
// port 9 is not followed, since these requests follow no redirects.
TEST_F(HttpsTestServerTest, EachFaultReachesTheClientAsPromised) {
  const struct {
    const char* name;
    Fault fault;
    std::optional<CURLcode> code;  // none: any error
    long status;
    std::size_t file_prefix;  // the body starts with this much of the file
    std::optional<std::size_t> body_size;
    std::map<std::string, std::string> headers;
  } cases[] = {
      {"status",
       {.kind = Fault::Kind::status, .status = 503},
       CURLE_OK,
       503,
       0,
       {},
       {{"content-type", "text/plain"}}},
      {"short body",
       {.kind = Fault::Kind::short_body, .bytes = 20'000},
       CURLE_PARTIAL_FILE,
       200,
       20'000,
       20'000,
       {{"content-length", std::to_string(file_.size())}}},
      {"dropped mid-body",
       {.kind = Fault::Kind::drop_mid_body, .bytes = 20'000},
       std::nullopt,
       200,
       20'000,
       20'000,
       {{"transfer-encoding", "chunked"}}},
      {"longer than declared",
       {.kind = Fault::Kind::longer_than_declared, .bytes = 7},
       CURLE_OK,
       200,
       file_.size(),
       file_.size() + 7,
       {{"content-length", std::to_string(file_.size() + 7)}}},
      {"stall",
       {.kind = Fault::Kind::stall, .bytes = 20'000, .stall_for = 100ms},
       CURLE_OK,
       200,
       file_.size(),
       file_.size(),
       {}},
      {"redirect",
       {.kind = Fault::Kind::redirect, .location = "https://127.0.0.1:9/moved.bin"},
       CURLE_OK,
       302,
       0,
       0,
       {{"location", "https://127.0.0.1:9/moved.bin"}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Without this, the previous row's fault would still apply to the path.
    server_->clear_faults();
    server_->set_fault("/file.bin", row.fault);
    const auto transfer = fetch(url("/file.bin"));
    if (row.code) {
      EXPECT_EQ(transfer->code, *row.code) << curl_easy_strerror(transfer->code);
    } else {
      EXPECT_NE(transfer->code, CURLE_OK);
    }
    EXPECT_EQ(transfer->status, row.status);
    EXPECT_EQ(transfer->body.substr(0, row.file_prefix), file_.substr(0, row.file_prefix));
    if (row.body_size) {
      EXPECT_EQ(transfer->body.size(), *row.body_size);
    }
    for (const auto& [name, value] : row.headers) {
      EXPECT_EQ(transfer->response_headers[name], value) << name;
    }
    // Cut connections end the request's handling too.
    EXPECT_TRUE(eventually([&] { return server_->in_flight() == 0; }));
  }
}

TEST_F(HttpsTestServerTest, SwapsTheBodyAfterTheGivenRequests) {
  // With after_requests 2, the first two requests get the file and the third gets the replacement
  // text.
  server_->set_fault("/file.bin", {.kind = Fault::Kind::swap_after,
                                   .after_requests = 2,
                                   .replacement = "bytes published later"});
  server_->reset_log();  // counts from set_fault, not from the log
  for (const std::string& expected : {file_, file_, std::string("bytes published later")}) {
    EXPECT_EQ(fetch(url("/file.bin"))->body, expected);
  }
  server_->clear_faults();
  EXPECT_EQ(fetch(url("/file.bin"))->body, file_);
  // Four requests: the three above plus the one after clear_faults, which again gets the original
  // file.
  EXPECT_EQ(server_->requests_for("/file.bin"), 4);
}

TEST_F(HttpsTestServerTest, ARefusedRedirectNeverReachesThePlainServer) {
  // A plain http server over the same root, so the redirect target would really serve the file.
  const HttpsTestServer plain(certificates(), {.root = temp_ / "root", .plain_http = true});
  ASSERT_TRUE(plain.base_url().starts_with("http://127.0.0.1:"));
  server_->set_fault("/file.bin",
                     {.kind = Fault::Kind::redirect, .location = plain.base_url() + "/file.bin"});

  const auto refused = fetch(url("/file.bin"), {.follow_https_redirects = true});
  EXPECT_EQ(refused->code, CURLE_UNSUPPORTED_PROTOCOL) << curl_easy_strerror(refused->code);
  EXPECT_TRUE(plain.requests().empty());

  // A direct request does reach the plain server, so its empty log above comes from curl refusing
  // the redirect.
  const auto direct = fetch(plain.base_url() + "/file.bin", {.trust_test_ca = false});
  ASSERT_EQ(direct->code, CURLE_OK) << curl_easy_strerror(direct->code);
  EXPECT_EQ(direct->body, file_);
  EXPECT_EQ(plain.requests_for("/file.bin"), 1);
}

TEST_F(HttpsTestServerTest, HoldsConcurrentTransfersUntilTheServerGoesAway) {
  // Long enough that only the server's end can finish them within the test.
  server_->set_fault("/file.bin", {.kind = Fault::Kind::stall, .bytes = 1'000, .stall_for = 10min});
  // The other path is held back before any bytes are sent, unlike the stall, which sends 1,000
  // bytes first.
  server_->set_pause("/dir/a b.bin", 10min);
  std::vector<std::unique_ptr<Transfer>> transfers;
  for (const char* target : {"/file.bin", "/file.bin", "/dir/a%20b.bin", "/dir/a%20b.bin"}) {
    transfers.push_back(prepare(url(target)));
  }
  const Multi multi(curl_multi_init(), &curl_multi_cleanup);
  for (const auto& transfer : transfers) curl_multi_add_handle(multi.get(), transfer->easy.get());

  // Drives all four transfers until none is running, waking at least every 100 ms, then matches
  // each finished message to its Transfer to record the result code.
  std::thread client([&] {
    int running = 1;
    while (running > 0) {
      curl_multi_perform(multi.get(), &running);
      curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
    }
    int left = 0;
    while (const CURLMsg* const message = curl_multi_info_read(multi.get(), &left)) {
      for (const auto& transfer : transfers) {
        if (transfer->easy.get() == message->easy_handle) transfer->code = message->data.result;
      }
    }
  });

  EXPECT_TRUE(server_->wait_for([](const auto& requests) { return requests.size() == 4; }, 20s));
  EXPECT_TRUE(eventually([&] { return server_->in_flight() == 4; }));
  // The stalled ones hold their first bytes; the paused ones not even those.
  EXPECT_TRUE(eventually(
      [&] { return transfers[0]->received == 1'000 && transfers[1]->received == 1'000; }));
  EXPECT_EQ(server_->max_in_flight(), 4);
  server_->reset_log();
  EXPECT_TRUE(server_->requests().empty());
  // reset_log clears the request log but not the high-water mark of concurrent requests.
  EXPECT_EQ(server_->max_in_flight(), 4);

  // Destroying the server cuts all four connections, which is the only way the client thread can
  // finish before the ten-minute holds run out; the join must come before any result is read.
  server_.reset();
  client.join();
  for (const auto& transfer : transfers) {
    EXPECT_NE(transfer->code, CURLE_OK);
    // Each handle is detached while both are still alive; multi, declared after transfers, is
    // destroyed before them.
    curl_multi_remove_handle(multi.get(), transfer->easy.get());
  }
  // The stalled transfers kept exactly their first 1,000 bytes, and the paused ones received
  // nothing.
  EXPECT_EQ(transfers[0]->body, file_.substr(0, 1'000));
  EXPECT_TRUE(transfers[2]->body.empty());
}

}  // namespace
}  // namespace launcher::testing
