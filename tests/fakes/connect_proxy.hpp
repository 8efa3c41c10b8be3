#pragma once

#include <openssl/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/https_test_server.hpp"

namespace launcher::testing {

struct ConnectProxyOptions {
  // Given: the proxy itself is spoken to over TLS with this server certificate
  // (an https:// proxy); none: plain http.
  const TestCertificates* tls = nullptr;
};

// A forward proxy on 127.0.0.1 that knows only CONNECT: it opens a tunnel to
// the named host and port (loopback only) and relays bytes both ways, as an
// office proxy does for https.
class ConnectProxy {
 public:
  explicit ConnectProxy(ConnectProxyOptions options = {});  // throws std::runtime_error
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::string url() const;  // "http://127.0.0.1:{port}", "https://..." with TLS
  int tunnels() const;      // CONNECT requests answered with a tunnel

 private:
  struct TlsContextDeleter {
    void operator()(SSL_CTX* context) const;
  };

  void accept_loop();
  void serve(int client);

  std::unique_ptr<SSL_CTX, TlsContextDeleter> tls_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> tunnels_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

}  // namespace launcher::testing
