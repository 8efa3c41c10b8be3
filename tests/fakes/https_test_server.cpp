#include "fakes/https_test_server.hpp"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <ranges>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace launcher::testing {
namespace {

template <auto free_handle>
struct FreeWith {
  template <typename Handle>
  void operator()(Handle* handle) const {
    free_handle(handle);
  }
};
using PrivateKey = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, FreeWith<X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, FreeWith<X509_EXTENSION_free>>;
using Bio = std::unique_ptr<BIO, FreeWith<BIO_free_all>>;

// Setting up certificates and the listening socket happens on the test's own
// thread, where an exception turns into a plain test failure.
void require(const bool ok, const std::string_view what) {
  if (ok) return;
  std::string message(what);
  if (const unsigned long error = ERR_get_error(); error != 0) {
    std::array<char, 256> reason{};
    ERR_error_string_n(error, reason.data(), reason.size());
    message += std::string(": ") + reason.data();
  }
  throw std::runtime_error(message);
}

PrivateKey make_key() {
  // P-256 rather than RSA: a fresh key per test program costs next to nothing.
  PrivateKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  require(key != nullptr, "cannot make a P-256 key");
  return key;
}

struct CertificateFields {
  std::string common_name;
  std::vector<std::pair<int, std::string>> extensions;  // NID, value in openssl.cnf syntax
};

// `issuer` null: self-signed with `subject_key`.
Certificate make_certificate(EVP_PKEY& subject_key, const CertificateFields& fields,
                             X509* const issuer, EVP_PKEY& issuer_key) {
  Certificate certificate(X509_new());
  require(certificate != nullptr, "X509_new");
  X509* const cert = certificate.get();

  // Random serials: two runs' authorities share a name, and a client that
  // remembers one must not mistake the other's certificates for it.
  std::uint64_t serial = 0;
  require(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "RAND_bytes");
  require(X509_set_version(cert, X509_VERSION_3) == 1 &&
              ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), serial | 1) == 1,
          "certificate version and serial");

  constexpr long hour = 60L * 60;
  require(X509_gmtime_adj(X509_getm_notBefore(cert), -hour) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert), 4 * 24 * hour) != nullptr,
          "certificate validity");
  require(X509_set_pubkey(cert, &subject_key) == 1, "certificate key");

  X509_NAME* const subject = X509_get_subject_name(cert);
  require(X509_NAME_add_entry_by_txt(
              subject, "CN", MBSTRING_UTF8,
              reinterpret_cast<const unsigned char*>(fields.common_name.c_str()), -1, -1, 0) == 1,
          "certificate subject");
  X509* const signer = issuer != nullptr ? issuer : cert;
  require(X509_set_issuer_name(cert, X509_get_subject_name(signer)) == 1, "certificate issuer");

  X509V3_CTX context{};
  X509V3_set_ctx(&context, signer, cert, nullptr, nullptr, 0);
  for (const auto& [nid, value] : fields.extensions) {
    const Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    require(extension != nullptr && X509_add_ext(cert, extension.get(), -1) == 1,
            "certificate extension " + value);
  }
  require(X509_sign(cert, &issuer_key, EVP_sha256()) > 0, "signing the certificate");
  return certificate;
}

template <typename Write>
std::string to_pem(const Write& write) {
  const Bio bio(BIO_new(BIO_s_mem()));
  require(bio != nullptr && write(bio.get()) == 1, "writing PEM");
  char* data = nullptr;
  const long size = BIO_ctrl(bio.get(), BIO_CTRL_INFO, 0, static_cast<void*>(&data));
  return std::string(data, static_cast<std::size_t>(size));
}

Bio read_only_bio(const std::string& text) {
  Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  require(bio != nullptr, "BIO_new_mem_buf");
  return bio;
}

Certificate parse_certificate(const std::string& pem) {
  Certificate certificate(PEM_read_bio_X509(read_only_bio(pem).get(), nullptr, nullptr, nullptr));
  require(certificate != nullptr, "reading the server certificate");
  return certificate;
}

PrivateKey parse_key(const std::string& pem) {
  PrivateKey key(PEM_read_bio_PrivateKey(read_only_bio(pem).get(), nullptr, nullptr, nullptr));
  require(key != nullptr, "reading the server key");
  return key;
}

std::string lower_case(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](const unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// httplib files the peer's and its own addresses among the request headers.
bool is_header_from_the_client(const std::string& name) {
  constexpr std::array<std::string_view, 4> added{"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR",
                                                  "LOCAL_PORT"};
  return std::ranges::find(added, name) == added.end();
}

bool leaves_the_root(const std::string& path) {
  if (!path.starts_with('/') || path.find('\0') != std::string::npos) return true;
  return std::ranges::any_of(std::views::split(path, '/'), [](const auto segment) {
    return std::string_view(segment.begin(), segment.end()) == "..";
  });
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  // Read in one go: byte-by-byte iteration takes far too long for the
  // benchmark's files of a gigabyte.
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in) return std::nullopt;
  return bytes;
}

// What one answer sends as its body.
struct BodyPlan {
  std::shared_ptr<const std::string> bytes{};
  std::string content_type = "application/octet-stream";
  std::chrono::milliseconds pause_per_chunk{0};
  std::size_t chunk_size = 0;
  // The connection goes away once this much of the body is out.
  std::optional<std::size_t> cut_at{};
  std::optional<std::size_t> stall_at{};
  std::chrono::milliseconds stall_for{0};
  bool chunked = false;  // no Content-Length: a drop must not look like a clean end
};

}  // namespace

TestCertificates make_test_certificates() {
  const PrivateKey ca_key = make_key();
  const Certificate ca =
      make_certificate(*ca_key,
                       {.common_name = "Launcher test authority",
                        .extensions = {{NID_basic_constraints, "critical,CA:TRUE"},
                                       {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                       {NID_subject_key_identifier, "hash"}}},
                       nullptr, *ca_key);

  const PrivateKey server_key = make_key();
  const Certificate server =
      make_certificate(*server_key,
                       {.common_name = "localhost",
                        .extensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                                       {NID_key_usage, "critical,digitalSignature"},
                                       {NID_ext_key_usage, "serverAuth"},
                                       {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1"},
                                       {NID_subject_key_identifier, "hash"},
                                       {NID_authority_key_identifier, "keyid:always"}}},
                       ca.get(), *ca_key);

  return {
      .ca_pem = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); }),
      .server_cert_pem = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); }),
      .server_key_pem = to_pem([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0, nullptr,
                                        nullptr);
      }),
  };
}

void write_certificate_folder(const std::filesystem::path& folder, const std::string& ca_pem) {
  const Certificate ca = parse_certificate(ca_pem);
  const unsigned long hash =
      X509_NAME_hash_ex(X509_get_subject_name(ca.get()), nullptr, nullptr, nullptr);
  std::array<char, 16> hashed{};
  std::snprintf(hashed.data(), hashed.size(), "%08lx.0", hash);
  std::filesystem::create_directories(folder);
  for (const std::string& name : {std::string("ca-certificates.crt"), std::string(hashed.data())}) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out << ca_pem;
    require(static_cast<bool>(out.flush()), "writing " + name);
  }
}

struct HttpsTestServer::Impl {
  struct LoggedRequest {
    RequestRecord record;
    std::string decoded_path;
    std::string client;  // the peer's address and port: one per connection
  };
  struct PathFault {
    Fault fault;
    int answered = 0;  // requests of this path since the fault was set
  };

  // Alive while a request's answer may still send bytes: the handler holds
  // one reference and the body's content provider another, which httplib
  // drops only once the body is out or the connection is gone.
  class InFlight {
   public:
    explicit InFlight(Impl& impl) : impl_(impl) {
      const std::lock_guard lock(impl_.mutex);
      impl_.max_in_flight = std::max(impl_.max_in_flight, ++impl_.in_flight);
    }
    ~InFlight() {
      const std::lock_guard lock(impl_.mutex);
      --impl_.in_flight;
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

   private:
    Impl& impl_;
  };

  explicit Impl(HttpsTestServerOptions server_options)
      : options(std::move(server_options)),
        chunk_size(std::max<std::size_t>(options.chunk_size, 1)) {}

  void record(const httplib::Request& request) {
    RequestRecord logged{.method = request.method, .path = request.target, .headers = {}};
    for (const auto& [name, value] : request.headers) {
      if (is_header_from_the_client(name)) logged.headers.emplace(lower_case(name), value);
    }
    {
      const std::lock_guard lock(mutex);
      log.push_back({std::move(logged), request.path,
                     request.remote_addr + " " + std::to_string(request.remote_port)});
      ++log_generation;
    }
    log_changed.notify_all();
  }

  // Sleeps, unless the server is going away: false then, and the answer
  // should give up at once so that the destructor does not wait on it.
  bool hold(const std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    return !stopping_changed.wait_for(lock, duration, [this] { return stopping; });
  }

  // One write of the body from `offset`; false closes the connection.
  bool send_from(const BodyPlan& plan, const std::size_t offset, httplib::DataSink& sink) {
    if (plan.cut_at == offset) return false;
    if (plan.stall_at == offset && !hold(plan.stall_for)) return false;
    if (plan.pause_per_chunk.count() > 0 && !hold(plan.pause_per_chunk)) return false;
    std::size_t end = std::min(plan.bytes->size(), offset + plan.chunk_size);
    for (const auto boundary : {plan.cut_at, plan.stall_at}) {
      if (boundary && *boundary > offset) end = std::min(end, *boundary);
    }
    return sink.write(plan.bytes->data() + offset, end - offset);
  }

  void send_body(httplib::Response& response, BodyPlan plan,
                 const std::shared_ptr<const InFlight>& answering) {
    // An empty body through a provider would be taken as "length unknown"
    // and end with a closed connection.
    if (plan.bytes->empty()) return;
    const std::string content_type = plan.content_type;
    const auto shared_plan = std::make_shared<const BodyPlan>(std::move(plan));
    // Providers run on httplib's worker thread: nothing may leave them by
    // an exception.
    if (shared_plan->chunked) {
      response.set_chunked_content_provider(
          content_type, [this, shared_plan, answering](const std::size_t offset,
                                                       httplib::DataSink& sink) noexcept {
            try {
              if (offset < shared_plan->bytes->size() || shared_plan->cut_at) {
                return send_from(*shared_plan, offset, sink);
              }
              sink.done();
              return true;
            } catch (...) {
              return false;
            }
          });
    } else {
      response.set_content_provider(
          shared_plan->bytes->size(), content_type,
          [this, shared_plan, answering](const std::size_t offset, std::size_t,
                                         httplib::DataSink& sink) noexcept {
            try {
              return send_from(*shared_plan, offset, sink);
            } catch (...) {
              return false;
            }
          });
    }
  }

  void send_text(httplib::Response& response, const int status, const std::string& text,
                 const std::shared_ptr<const InFlight>& answering) {
    response.status = status;
    const bool may_have_body = status >= 200 && status != 204 && status != 304;
    // Through a provider with a length, which httplib never compresses.
    send_body(response,
              {.bytes = std::make_shared<const std::string>(may_have_body ? text : ""),
               .content_type = "text/plain",
               .chunk_size = chunk_size},
              answering);
  }

  void answer(const httplib::Request& request, httplib::Response& response) {
    const auto answering = std::make_shared<const InFlight>(*this);
    const std::string& path = request.path;

    Fault fault;
    int answered = 0;
    std::chrono::milliseconds pause = options.pause_per_chunk;
    {
      const std::lock_guard lock(mutex);
      if (const auto found = faults.find(path); found != faults.end()) {
        fault = found->second.fault;
        answered = ++found->second.answered;
      }
      if (const auto found = pauses.find(path); found != pauses.end()) pause = found->second;
    }

    BodyPlan plan{.pause_per_chunk = pause, .chunk_size = chunk_size};
    switch (fault.kind) {
      case Fault::Kind::status:
        return send_text(response, fault.status,
                         "status " + std::to_string(fault.status) + " for " + path + "\n",
                         answering);
      case Fault::Kind::redirect:
        response.status = 302;
        response.set_header("Location", fault.location);
        return;
      case Fault::Kind::swap_after:
        if (answered > fault.after_requests) {
          plan.bytes = std::make_shared<const std::string>(fault.replacement);
          return send_body(response, std::move(plan), answering);
        }
        break;
      default:
        break;
    }

    std::optional<std::string> file;
    const std::string served =
        path.ends_with('/') && !options.index_file.empty() ? path + options.index_file : path;
    if (!leaves_the_root(served)) file = read_whole_file(options.root / served.substr(1));
    if (!file) return send_text(response, 404, "not found: " + path + "\n", answering);

    const std::size_t size = file->size();
    const std::size_t within = static_cast<std::size_t>(std::min<std::uint64_t>(fault.bytes, size));
    switch (fault.kind) {
      case Fault::Kind::short_body:
        plan.cut_at = within;
        break;
      case Fault::Kind::drop_mid_body:
        plan.cut_at = within;
        plan.chunked = true;
        break;
      case Fault::Kind::chunked:
        plan.chunked = true;
        break;
      case Fault::Kind::longer_than_declared:
        file->append(static_cast<std::size_t>(fault.bytes), '#');
        break;
      case Fault::Kind::stall:
        plan.stall_at = within;
        plan.stall_for = fault.stall_for;
        break;
      default:
        break;
    }
    // Web pages (the demo's home and realm pages) are shown in a frame only
    // when they say what they are; everything else goes out as bytes.
    if (served.ends_with(".html")) plan.content_type = "text/html; charset=utf-8";
    plan.bytes = std::make_shared<const std::string>(std::move(*file));
    send_body(response, std::move(plan), answering);
  }

  const HttpsTestServerOptions options;
  const std::size_t chunk_size;  // never 0: a write of nothing would never end the body
  Certificate certificate;
  PrivateKey key;
  std::unique_ptr<httplib::Server> server;
  int port = -1;
  std::thread listener;

  mutable std::mutex mutex;
  mutable std::condition_variable log_changed;
  std::condition_variable stopping_changed;
  bool stopping = false;
  std::vector<LoggedRequest> log;
  std::uint64_t log_generation = 0;
  int in_flight = 0;
  int max_in_flight = 0;
  std::map<std::string, PathFault> faults;
  std::map<std::string, std::chrono::milliseconds> pauses;
};

HttpsTestServer::HttpsTestServer(const TestCertificates& certificates,
                                 HttpsTestServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  Impl& impl = *impl_;
  if (impl.options.plain_http) {
    impl.server = std::make_unique<httplib::Server>();
  } else {
    impl.certificate = parse_certificate(certificates.server_cert_pem);
    impl.key = parse_key(certificates.server_key_pem);
    // The context takes its own references to both.
    impl.server = std::make_unique<httplib::SSLServer>(impl.certificate.get(), impl.key.get());
  }
  httplib::Server& server = *impl.server;
  require(server.is_valid(), "setting up the test server's TLS context");

  // The launcher downloads several files at once, and each keep-alive
  // connection holds one worker; httplib takes ownership of the pool.
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  // An idle keep-alive connection holds its worker, and so the destructor,
  // for this long.
  server.set_keep_alive_timeout(1);
  // As many requests on one connection as the client sends, as production
  // servers allow: httplib closes a connection after five by default.
  server.set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  // Headers and body go out in separate writes; Nagle's algorithm would hold
  // the body back for the client's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  server.set_pre_routing_handler([&impl](const httplib::Request& request, httplib::Response&) {
    impl.record(request);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get(".*", [&impl](const httplib::Request& request, httplib::Response& response) {
    try {
      impl.answer(request, response);
    } catch (...) {
      response = httplib::Response();
      response.status = 500;
    }
  });

  // SO_REUSEADDR alone: a port that another server still listens on is
  // refused (httplib's default adds SO_REUSEPORT, with which a second server
  // shares the port and its connections without a word).
  server.set_socket_options([](const socket_t socket) {
    const int yes = 1;
    (void)setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (impl.options.port == 0) {
    impl.port = server.bind_to_any_port("127.0.0.1");
    require(impl.port > 0, "binding the test server to 127.0.0.1");
  } else {
    errno = 0;
    const bool bound = server.bind_to_port("127.0.0.1", impl.options.port);
    if (!bound) {
      const int error = errno;
      const std::string port = std::to_string(impl.options.port);
      throw std::runtime_error(error == EADDRINUSE
                                   ? "port " + port + " on 127.0.0.1 is already in use"
                                   : "cannot listen on port " + port + " of 127.0.0.1: " +
                                         (error != 0 ? std::strerror(error) : "unknown error"));
    }
    impl.port = impl.options.port;
  }
  impl.listener = std::thread([&server] { server.listen_after_bind(); });
  // stop() does nothing before the accept loop runs, and the destructor
  // would then wait forever.
  while (!server.is_running()) std::this_thread::yield();
}

HttpsTestServer::~HttpsTestServer() {
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopping_changed.notify_all();
  impl_->server->stop();
  impl_->listener.join();
}

int HttpsTestServer::port() const {
  return impl_->port;
}

std::string HttpsTestServer::base_url() const {
  return (impl_->options.plain_http ? "http://127.0.0.1:" : "https://127.0.0.1:") +
         std::to_string(impl_->port);
}

void HttpsTestServer::set_fault(const std::string& path, Fault fault) {
  const std::lock_guard lock(impl_->mutex);
  impl_->faults.insert_or_assign(path, Impl::PathFault{.fault = std::move(fault)});
}

void HttpsTestServer::clear_faults() {
  const std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

void HttpsTestServer::set_pause(const std::string& path,
                                const std::chrono::milliseconds pause_per_chunk) {
  const std::lock_guard lock(impl_->mutex);
  impl_->pauses.insert_or_assign(path, pause_per_chunk);
}

std::vector<RequestRecord> HttpsTestServer::requests() const {
  const std::lock_guard lock(impl_->mutex);
  std::vector<RequestRecord> records;
  records.reserve(impl_->log.size());
  for (const auto& logged : impl_->log) records.push_back(logged.record);
  return records;
}

int HttpsTestServer::requests_for(const std::string& path) const {
  const std::lock_guard lock(impl_->mutex);
  return static_cast<int>(std::ranges::count(impl_->log, path, &Impl::LoggedRequest::decoded_path));
}

int HttpsTestServer::connections() const {
  const std::lock_guard lock(impl_->mutex);
  std::set<std::string_view> clients;
  for (const auto& logged : impl_->log) clients.insert(logged.client);
  return static_cast<int>(clients.size());
}

int HttpsTestServer::in_flight() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->in_flight;
}

int HttpsTestServer::max_in_flight() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->max_in_flight;
}

void HttpsTestServer::reset_log() {
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
    ++impl_->log_generation;
    impl_->max_in_flight = impl_->in_flight;
  }
  impl_->log_changed.notify_all();
}

bool HttpsTestServer::wait_for(
    const std::function<bool(const std::vector<RequestRecord>&)>& predicate,
    const std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::uint64_t seen = 0;
    {
      const std::lock_guard lock(impl_->mutex);
      seen = impl_->log_generation;
    }
    // Outside the lock: the predicate may well ask the server again.
    if (predicate(requests())) return true;
    std::unique_lock lock(impl_->mutex);
    if (!impl_->log_changed.wait_until(lock, deadline,
                                       [&] { return impl_->log_generation != seen; })) {
      return false;
    }
  }
}

}  // namespace launcher::testing
