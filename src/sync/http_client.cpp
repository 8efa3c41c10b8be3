#include "sync/http_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/text.hpp"
#include "support/try.hpp"
#include "sync/root_certificates.hpp"

namespace launcher::inline sync {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

std::mutex& options_mutex() {
  static std::mutex mutex;
  return mutex;
}

HttpClientOptions& stored_options() {
  static HttpClientOptions options;
  return options;
}

using Clock = std::chrono::steady_clock;

// The most a wait for curl's sockets lasts, so that the stall check of every
// transfer runs at least this often.
constexpr std::chrono::milliseconds kLongestPoll{1000};

// Worded as curl worded its own stall check, which this one replaced: callers
// and logs already know that text.
std::string stall_text(const std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
  return "Operation too slow. Less than 1 bytes/sec transferred the last " +
         std::to_string(std::max<decltype(seconds)>(seconds, 1)) + " seconds";
}

// The store handed to each connection's TLS context is an OpenSSL one.
bool curl_uses_openssl() {
  const curl_version_info_data* const info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && info->ssl_version != nullptr &&
         std::string_view(info->ssl_version).starts_with("OpenSSL");
}

// Why a certificate was refused in one transfer's handshakes (the proxy's or
// the server's). Each TLS context made for the transfer holds it too, and may
// outlive the transfer.
struct CertificateRefusal {
  int error = X509_V_OK;
};
using SharedRefusal = std::shared_ptr<CertificateRefusal>;

void free_refusal(void* /*parent*/, void* slot, CRYPTO_EX_DATA* /*data*/, int /*index*/,
                  long /*argl*/, void* /*argp*/) {
  delete static_cast<SharedRefusal*>(slot);
}

int refusal_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &free_refusal);
  return index;
}

bool remember_refusals_in(SSL_CTX* const context, const SharedRefusal& refusal) {
  const int index = refusal_index();
  if (index < 0) return false;
  auto slot = std::make_unique<SharedRefusal>(refusal);
  delete static_cast<SharedRefusal*>(SSL_CTX_get_ex_data(context, index));
  if (SSL_CTX_set_ex_data(context, index, slot.get()) != 1) {
    SSL_CTX_set_ex_data(context, index, nullptr);
    return false;
  }
  static_cast<void>(slot.release());
  return true;
}

void record_refusal(X509_STORE_CTX* const store_context) {
  const auto* const ssl = static_cast<const SSL*>(
      X509_STORE_CTX_get_ex_data(store_context, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl == nullptr) return;
  const auto* const slot =
      static_cast<const SharedRefusal*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), refusal_index()));
  if (slot != nullptr) (*slot)->error = X509_STORE_CTX_get_error(store_context);
}

// Replaces OpenSSL's own chain check, which trusts whatever store the
// context holds: libcurl may load certificates into that store after the
// context callback has run (it loaded its default bundle there for a proxy
// spoken to over TLS). The compiled-in roots, never given to libcurl, are the
// only ones consulted.
int verify_with_trusted_roots(X509_STORE_CTX* const store_context, void* const roots) noexcept {
  X509_STORE_CTX_set0_trusted_stack(store_context,
                                    static_cast<const TrustedRoots*>(roots)->certificates());
  // What libcurl sets on a store it builds from a bundle itself.
  X509_STORE_CTX_set_flags(store_context, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
  if (X509_verify_cert(store_context) == 1) return 1;
  record_refusal(store_context);
  return 0;
}

// What a direct connection reports for a refused certificate. Through a
// proxy spoken to over TLS, the alert for the server's refused certificate
// goes out through the proxy's connection, whose send clears OpenSSL's error
// queue, and libcurl reports a bare SSL_ERROR_SYSCALL instead.
std::string refusal_text(const int error) {
  return std::string("SSL certificate problem: ") + X509_verify_cert_error_string(error);
}

}  // namespace

HttpClientOptions sync_http_client_options() {
  const std::lock_guard lock(options_mutex());
  return stored_options();
}

void set_sync_http_client_options(const HttpClientOptions& options) {
  const std::lock_guard lock(options_mutex());
  stored_options() = options;
}

struct HttpClient::Impl {
  struct Transfer {
    EasyHandle easy;
    HttpReceiver* receiver = nullptr;
    bool head_delivered = false;
    bool stopped = false;
    bool receiver_failed = false;    // a receiver threw inside a curl callback
    bool head_has_location = false;  // the response head being read names a redirect target
    // The read limit: armed once a request is on its way (the connect limit
    // covers the time before), armed anew whenever bytes arrive.
    std::chrono::milliseconds read_timeout{0};
    bool awaiting_bytes = false;
    Clock::time_point last_bytes{};
    bool stalled = false;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    SharedRefusal refusal = std::make_shared<CertificateRefusal>();
  };

  HttpClientOptions options;
  std::shared_ptr<const TrustedRoots> roots;
  HeaderList headers;
  MultiHandle multi;
  std::vector<std::unique_ptr<Transfer>> transfers;

  std::mutex posted_mutex;
  std::vector<std::function<void()>> posted;

  static long response_code(CURL* easy) {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // False when the receiver refused the head.
  static bool deliver_head(Transfer& transfer) {
    transfer.head_delivered = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(transfer.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK &&
        length >= 0 &&
        !transfer.receiver->on_announced_length(static_cast<std::uint64_t>(length))) {
      transfer.stopped = true;
      return false;
    }
    if (!transfer.receiver->on_head(response_code(transfer.easy.get()))) transfer.stopped = true;
    return !transfer.stopped;
  }

  // No exception may cross curl's C frames: a receiver that throws ends
  // its transfer with an error instead.
  template <class F>
  static std::size_t guarded_callback(Transfer& transfer, F&& body) noexcept {
    try {
      return body();
    } catch (...) {
      transfer.receiver_failed = true;
      return 0;
    }
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.last_bytes = Clock::now();
    return guarded_callback(transfer, [&] { return header_line(transfer, data, size * count); });
  }

  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.last_bytes = Clock::now();
    return guarded_callback(transfer, [&] { return body_piece(transfer, data, size * count); });
  }

  // Called once a connection stands and right before each request (a
  // redirect's included) is sent.
  static int on_request_ready(void* user, char* /*primary_ip*/, char* /*local_ip*/,
                              int /*primary_port*/, int /*local_port*/) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.awaiting_bytes = true;
    transfer.last_bytes = Clock::now();
    return CURL_PREREQFUNC_OK;
  }

  // curl's own low-speed rule averages over seconds, so a stall right after a
  // burst went unnoticed for a while, and a trickle well under a byte a
  // second was cut although no single wait came near the limit.
  static int on_progress(void* user, curl_off_t /*download_total*/, curl_off_t /*downloaded*/,
                         curl_off_t /*upload_total*/, curl_off_t /*uploaded*/) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    if (!transfer.awaiting_bytes || Clock::now() - transfer.last_bytes < transfer.read_timeout) {
      return 0;
    }
    transfer.stalled = true;
    return 1;
  }

  // Every new connection, a proxy's included, verifies against the
  // process's one set of roots instead of parsing the whole bundle again, as
  // a blob or a file given to curl would be.
  static CURLcode on_tls_context(CURL* easy, void* context, void* user) noexcept {
    auto* const tls = static_cast<SSL_CTX*>(context);
    Transfer* transfer = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
    if (transfer == nullptr || !remember_refusals_in(tls, transfer->refusal)) {
      return CURLE_OUT_OF_MEMORY;
    }
    SSL_CTX_set_cert_verify_callback(tls, &verify_with_trusted_roots, user);
    return CURLE_OK;
  }

  static std::size_t header_line(Transfer& transfer, const char* data, const std::size_t length) {
    const std::string_view line(data, length);
    if (transfer.head_delivered) return length;
    if (line.starts_with("HTTP/")) {
      transfer.head_has_location = false;
    } else if (ascii_lowercase(line.substr(0, 9)) == "location:") {
      transfer.head_has_location = true;
    }
    if (line != "\r\n" && line != "\n") return length;
    // The blank line ends one response head. A redirect, which curl follows
    // (or refuses with its own error), and an interim response are not the
    // final one.
    const long code = response_code(transfer.easy.get());
    // 0: no server response yet (a proxy's own head).
    if (code == 0 || code / 100 == 1) return length;
    if (code / 100 == 3 && transfer.head_has_location) return length;
    return deliver_head(transfer) ? length : 0;
  }

  static std::size_t body_piece(Transfer& transfer, const char* data, const std::size_t length) {
    if (!transfer.head_delivered && !deliver_head(transfer)) return 0;
    if (!transfer.receiver->on_body(std::string_view(data, length))) {
      transfer.stopped = true;
      return 0;
    }
    return length;
  }

  std::expected<EasyHandle, std::string> make_easy(const std::string& url, Transfer& transfer) {
    EasyHandle easy(curl_easy_init());
    if (!easy) return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
    CURL* const e = easy.get();
    const CURLcode results[] = {
        curl_easy_setopt(e, CURLOPT_URL, url.c_str()),
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L),
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)),
        // Plain http must never decide what lands in the game folder, not
        // even through a redirect from an https address.
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https"),
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https"),
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L),
        // A proxy's answer to CONNECT is not the server's response head.
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L),
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Impl::on_tls_context),
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, roots.get()),
        // Only the compiled-in roots: the system's store is not even read,
        // for the server nor for a proxy spoken to over TLS.
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr),
        curl_easy_setopt(e, CURLOPT_CAINFO, nullptr),
        curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr),
        curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr),
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.connect_timeout.count())),
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Impl::on_request_ready),
        curl_easy_setopt(e, CURLOPT_PREREQDATA, &transfer),
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress),
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer),
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L),
        curl_easy_setopt(
            e, CURLOPT_TIMEOUT_MS,
            static_cast<long>(options.total_timeout ? options.total_timeout->count() : 0)),
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()),
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L),
        // A transfer dropped or timed out while its host name is being
        // looked up would otherwise wait, in its removal, for the resolver's
        // thread, which a silent name server holds until the system's
        // resolver gives up: a Stop or a time limit would take effect only
        // then, up to minutes later. The thread is left to end by itself.
        curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L),
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, transfer.error_buffer.data()),
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header),
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer),
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_write),
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer),
        curl_easy_setopt(e, CURLOPT_PRIVATE, &transfer),
    };
    for (const CURLcode result : results) {
      if (result != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(result)));
    }
    if (options.user_agent) {
      if (const CURLcode result =
              curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent->c_str());
          result != CURLE_OK) {
        return std::unexpected(std::string(curl_easy_strerror(result)));
      }
    }
    return easy;
  }

  std::unique_ptr<Transfer> take(Transfer* transfer) {
    const auto found = std::find_if(transfers.begin(), transfers.end(),
                                    [transfer](const auto& t) { return t.get() == transfer; });
    std::unique_ptr<Transfer> owned = std::move(*found);
    transfers.erase(found);
    curl_multi_remove_handle(multi.get(), owned->easy.get());
    return owned;
  }

  static std::string failure_text(const Transfer& transfer, const CURLcode result) {
    if (transfer.refusal->error != X509_V_OK) return refusal_text(transfer.refusal->error);
    if (auto refused = refused_redirect(transfer.easy.get(), result)) return *std::move(refused);
    return transfer.error_buffer[0] != '\0' ? std::string(transfer.error_buffer.data())
                                            : std::string(curl_easy_strerror(result));
  }

  // curl says only that it lacks the protocol, as if the address had been
  // given to it; the launcher names the address it refused.
  static std::optional<std::string> refused_redirect(CURL* easy, const CURLcode result) {
    long redirects = 0;
    const char* target = nullptr;
    if (result != CURLE_UNSUPPORTED_PROTOCOL ||
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects) != CURLE_OK ||
        redirects == 0 || curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &target) != CURLE_OK ||
        target == nullptr || ascii_lowercase(std::string_view(target)).starts_with("https:")) {
      return std::nullopt;
    }
    return "Redirected to " + std::string(target) + ", which is not https";
  }

  void finish(Transfer* raw, const CURLcode result) {
    const std::unique_ptr<Transfer> transfer = take(raw);
    if (transfer->receiver_failed) {
      transfer->receiver->on_end(TransferEnd::failed("the transfer's receiver failed"));
    } else if (transfer->stopped) {
      transfer->receiver->on_end(TransferEnd::stopped_by_receiver());
    } else if (transfer->stalled) {
      transfer->receiver->on_end(TransferEnd::failed(stall_text(transfer->read_timeout)));
    } else if (result != CURLE_OK) {
      transfer->receiver->on_end(TransferEnd::failed(failure_text(*transfer, result)));
    } else if (!transfer->head_delivered && !deliver_head(*transfer)) {
      transfer->receiver->on_end(TransferEnd::stopped_by_receiver());
    } else {
      transfer->receiver->on_end(TransferEnd::completed());
    }
  }

  void read_finished_transfers() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      const CURLcode result = message->data.result;
      finish(transfer, result);
    }
  }

  void drop_all() {
    std::vector<std::unique_ptr<Transfer>> dropped;
    while (!transfers.empty()) dropped.push_back(take(transfers.front().get()));
    for (const auto& transfer : dropped) {
      if (transfer->stopped) {
        transfer->receiver->on_end(TransferEnd::stopped_by_receiver());
      } else {
        transfer->receiver->on_cancelled();
      }
    }
  }

  // Until the next stall check is due: curl_multi_perform visits every
  // transfer, and with it the progress callback.
  int poll_wait_ms() const {
    const Clock::time_point now = Clock::now();
    std::chrono::milliseconds wait = kLongestPoll;
    for (const auto& transfer : transfers) {
      if (!transfer->awaiting_bytes) continue;
      const auto due = std::chrono::ceil<std::chrono::milliseconds>(transfer->last_bytes +
                                                                    transfer->read_timeout - now);
      wait = std::clamp(due, std::chrono::milliseconds(0), wait);
    }
    return static_cast<int>(wait.count());
  }

  bool run_posted() {
    std::vector<std::function<void()>> work;
    {
      const std::lock_guard lock(posted_mutex);
      work.swap(posted);
    }
    for (auto& item : work) item();
    return !work.empty();
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpClient::~HttpClient() {
  for (const auto& transfer : impl_->transfers) {
    curl_multi_remove_handle(impl_->multi.get(), transfer->easy.get());
  }
}

std::expected<std::unique_ptr<HttpClient>, std::string> HttpClient::create(
    const HttpClientOptions& options) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global)));

  if (!curl_uses_openssl()) {
    return std::unexpected(std::string("libcurl does not use OpenSSL for TLS"));
  }
  LAUNCHER_ASSIGN_OR_RETURN(auto roots, trusted_roots());

  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->roots = std::move(roots);
  impl->headers.reset(curl_slist_append(nullptr, "Cache-Control: no-cache"));
  impl->multi.reset(curl_multi_init());
  if (!impl->headers || !impl->multi) {
    return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
  }
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

void HttpClient::start(const std::string& url, HttpReceiver& receiver) {
  auto transfer = std::make_unique<Impl::Transfer>();
  transfer->receiver = &receiver;
  transfer->read_timeout = impl_->options.read_timeout;
  auto easy = impl_->make_easy(url, *transfer);
  if (!easy) {
    // Reported like any failed transfer, from the running loop.
    post([&receiver, error = easy.error()] { receiver.on_end(TransferEnd::failed(error)); });
    return;
  }
  transfer->easy = std::move(*easy);
  if (const CURLMcode added = curl_multi_add_handle(impl_->multi.get(), transfer->easy.get());
      added != CURLM_OK) {
    post([&receiver, error = std::string(curl_multi_strerror(added))] {
      receiver.on_end(TransferEnd::failed(error));
    });
    return;
  }
  impl_->transfers.push_back(std::move(transfer));
}

void HttpClient::post(std::function<void()> work) {
  // The wake-up happens under the lock: once the running thread can take the
  // work, the poster no longer touches the client, which may then end.
  const std::lock_guard lock(impl_->posted_mutex);
  impl_->posted.push_back(std::move(work));
  curl_multi_wakeup(impl_->multi.get());
}

void HttpClient::run(const runtime::CancellationToken& token,
                     const std::function<bool()>& finished) {
  CURLM* const multi = impl_->multi.get();
  const std::stop_callback wake_on_cancel(token.stop_token(),
                                          [multi] { curl_multi_wakeup(multi); });
  for (;;) {
    impl_->run_posted();
    if (token.is_cancelled() && !impl_->transfers.empty()) {
      impl_->drop_all();
      continue;
    }
    if (finished()) return;
    int running = 0;
    curl_multi_perform(multi, &running);
    impl_->read_finished_transfers();
    if (impl_->run_posted()) continue;
    if (finished()) return;
    curl_multi_poll(multi, nullptr, 0, impl_->poll_wait_ms(), nullptr);
  }
}

}  // namespace launcher::inline sync
