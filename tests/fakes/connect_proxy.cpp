/*
 * Runs a loopback forward proxy that answers only CONNECT requests. A listener thread accepts
 * clients and starts one thread per connection. That thread does an optional TLS handshake, reads
 * the request head, connects to the named loopback port and relays bytes both ways until a side
 * closes. ClientEnd hides whether the client side is plain or TLS. Every loop waits at most 100 ms
 * before checking the shared stopping flag, so the destructor can join every thread after setting
 * it.
 */
#include "fakes/connect_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace launcher::testing {
namespace {

constexpr int kPollMilliseconds = 100;

int loopback_socket_to(const int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Repeats until every byte is sent; a send of 0 or an error fails. MSG_NOSIGNAL turns a send to a
// closed peer into an error instead of SIGPIPE.
bool send_all(const int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// The memory BIO reads `pem` in place, so the string must outlive it.
std::unique_ptr<BIO, BioDeleter> pem_bio(const std::string& pem) {
  return std::unique_ptr<BIO, BioDeleter>(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// The proxy's end of one client's connection: plain, or TLS over it. Reads
// give up after a short wait so that a connection notices the proxy ending.
class ClientEnd {
 public:
  ClientEnd(const int fd, SSL_CTX* const tls) : fd_(fd) {
    if (tls == nullptr) return;
    // The receive timeout makes a blocked SSL_accept or SSL_read return a want-read error after
    // 100 ms, which the callers treat as "nothing yet" and use to recheck for stopping.
    const timeval wait{0, kPollMilliseconds * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ssl_.reset(SSL_new(tls));
    if (ssl_) SSL_set_fd(ssl_.get(), fd_);
  }
  ~ClientEnd() {
    ssl_.reset();
    ::close(fd_);
  }
  ClientEnd(const ClientEnd&) = delete;
  ClientEnd& operator=(const ClientEnd&) = delete;

  int fd() const { return fd_; }

  // False when the client refused the proxy's certificate, or went away.
  bool handshake(const std::atomic<bool>& stopping) {
    if (!ssl_) return true;
    while (!stopping) {
      const int result = SSL_accept(ssl_.get());
      // Only a want-read error retries; any other error, or stopping, fails the handshake.
      if (result == 1) return true;
      if (SSL_get_error(ssl_.get(), result) != SSL_ERROR_WANT_READ) break;
    }
    ERR_clear_error();
    return false;
  }

  // Bytes that TLS has already read from the socket: poll cannot see them.
  bool pending() const { return ssl_ && SSL_pending(ssl_.get()) > 0; }

  // The count of bytes read; 0: none yet; -1: the client is gone.
  ssize_t receive(char* const data, const std::size_t size) {
    if (!ssl_) {
      const ssize_t count = ::recv(fd_, data, size, 0);
      return count > 0 ? count : -1;
    }
    const int count = SSL_read(ssl_.get(), data, static_cast<int>(size));
    if (count > 0) return count;
    // Under TLS a read that timed out shows as want-read and means nothing has arrived yet.
    const bool later = SSL_get_error(ssl_.get(), count) == SSL_ERROR_WANT_READ;
    ERR_clear_error();
    return later ? 0 : -1;
  }

  bool send(const char* const data, const std::size_t size) {
    if (!ssl_) return send_all(fd_, data, size);
    if (size == 0) return true;
    const bool sent = SSL_write(ssl_.get(), data, static_cast<int>(size)) > 0;
    ERR_clear_error();
    return sent;
  }

  bool send(const std::string& text) { return send(text.data(), text.size()); }

 private:
  int fd_;
  std::unique_ptr<SSL, SslDeleter> ssl_;
};

}  // namespace

void ConnectProxy::TlsContextDeleter::operator()(SSL_CTX* const context) const {
  SSL_CTX_free(context);
}

ConnectProxy::ConnectProxy(const ConnectProxyOptions options) {
  if (options.tls != nullptr) {
    // With TLS options the certificate and key are parsed from PEM and installed; any failure
    // throws before the listener is created.
    tls_.reset(SSL_CTX_new(TLS_server_method()));
    const std::unique_ptr<X509, CertificateDeleter> certificate(
        PEM_read_bio_X509(pem_bio(options.tls->server_cert_pem).get(), nullptr, nullptr, nullptr));
    const std::unique_ptr<EVP_PKEY, KeyDeleter> key(PEM_read_bio_PrivateKey(
        pem_bio(options.tls->server_key_pem).get(), nullptr, nullptr, nullptr));
    if (!tls_ || !certificate || !key ||
        SSL_CTX_use_certificate(tls_.get(), certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(tls_.get(), key.get()) != 1) {
      throw std::runtime_error("the proxy cannot take its certificate");
    }
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 in the zeroed address lets the system choose a free port, which getsockname reads back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("the proxy cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  // The acceptor is joined before the connection threads, so no thread is added to `connections_`
  // while they are being joined.
  stopping_ = true;
  acceptor_.join();
  for (std::thread& connection : connections_) connection.join();
  ::close(listener_);
}

std::string ConnectProxy::url() const {
  return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_);
}

int ConnectProxy::tunnels() const {
  return tunnels_;
}

void ConnectProxy::accept_loop() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, kPollMilliseconds) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const std::lock_guard lock(mutex_);
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void ConnectProxy::serve(const int fd) {
  ClientEnd client(fd, tls_.get());
  // A failed handshake returns at once; the ClientEnd closes the socket as it goes out of scope.
  if (!client.handshake(stopping_)) return;
  // The request head: "CONNECT 127.0.0.1:PORT HTTP/1.1" and its headers.
  std::string head;
  std::array<char, 16384> buffer{};
  // Reads until the blank line that ends the head, with 65536 bytes as a cap on a head that never
  // ends.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stopping_) {
    pollfd waiting{fd, POLLIN, 0};
    // Bytes that TLS has already buffered are read without polling, because the socket itself may
    // show nothing.
    if (!client.pending() && ::poll(&waiting, 1, kPollMilliseconds) <= 0) continue;
    const ssize_t count = client.receive(buffer.data(), buffer.size());
    if (count < 0) break;
    head.append(buffer.data(), static_cast<std::size_t>(count));
  }
  int port = 0;
  char host[64] = {};
  const bool parsed = std::sscanf(head.c_str(), "CONNECT %63[^:]:%d HTTP/1.", host, &port) == 2;
  const int upstream = parsed && std::string(host) == "127.0.0.1" ? loopback_socket_to(port) : -1;
  if (upstream < 0) {
    client.send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  // The count rises before the 200 reply is sent, so a client that got the reply already sees it
  // counted.
  ++tunnels_;
  bool open = client.send("HTTP/1.1 200 Connection established\r\n\r\n");
  // Whatever followed the head already belongs to the tunnel.
  const std::string early = head.substr(head.find("\r\n\r\n") + 4);
  open = open && send_all(upstream, early.data(), early.size());
  while (open && !stopping_) {
    std::array<pollfd, 2> ends{pollfd{fd, POLLIN, 0}, pollfd{upstream, POLLIN, 0}};
    if (client.pending()) {
      // Buffered TLS bytes count as readable without polling; the upstream end, with no revents,
      // waits for the next round.
      ends[0].revents = POLLIN;
    } else if (::poll(ends.data(), ends.size(), kPollMilliseconds) <= 0) {
      continue;
    }
    if (ends[0].revents != 0) {
      const ssize_t count = client.receive(buffer.data(), buffer.size());
      // A count of 0, a TLS read that timed out, sends nothing and keeps the tunnel open; -1
      // closes it.
      open = count >= 0 && send_all(upstream, buffer.data(), static_cast<std::size_t>(count));
    }
    if (open && ends[1].revents != 0) {
      const ssize_t count = ::recv(upstream, buffer.data(), buffer.size(), 0);
      // Upstream closing or failing ends the tunnel; the client's socket closes when `client` goes
      // out of scope.
      open = count > 0 && client.send(buffer.data(), static_cast<std::size_t>(count));
    }
  }
  ::close(upstream);
}

}  // namespace launcher::testing
