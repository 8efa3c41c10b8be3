#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace launcher::testing {

// A certificate authority made at run time (OpenSSL, EC P-256 keys), and one
// server certificate it signed for "localhost", 127.0.0.1 and ::1
// (subjectAltName, extendedKeyUsage serverAuth), valid from an hour ago for a
// few days. Throws std::runtime_error when OpenSSL fails.
struct TestCertificates {
  std::string ca_pem;           // the authority's certificate, to give clients as an extra root
  std::string server_cert_pem;  // the server's certificate
  std::string server_key_pem;   // its private key
};
TestCertificates make_test_certificates();

// Lays an authority's certificate out in `folder` as the system's certificate
// folder holds its authorities: in the bundle "ca-certificates.crt" and under
// the hashed name that OpenSSL looks it up by.
void write_certificate_folder(const std::filesystem::path& folder, const std::string& ca_pem);

// The `{}` on members without a default value lets designated initialisers
// leave them out without GCC 12's -Wmissing-field-initializers.

// What a served path does instead of answering normally. `bytes` counts body
// bytes; where it cuts the file it is taken as at most the file's size.
struct Fault {
  enum class Kind {
    none,
    status,                // answer `status` (404, 500, ...) with a short text body
    short_body,            // declare the full Content-Length, send `bytes` bytes, then close
                           // (the client sees the connection end early: a partial file)
    drop_mid_body,         // send `bytes` bytes of the body (chunked, no length), then drop the
                           // connection without the closing chunk
    longer_than_declared,  // the body is the file followed by `bytes` extra bytes ('#'), with the
                           // Content-Length of that longer body: the client receives more bytes
                           // than the manifest declares (HTTP/1.1 cannot carry bytes past the
                           // Content-Length in one answer)
    stall,                 // send `bytes` bytes, then send nothing for `stall_for`, then the rest;
                           // the stall ends early, and the answer is cut, when the server goes away
    swap_after,            // the first `after_requests` requests get the file; later ones get
                           // `replacement`; counted from set_fault, whatever reset_log does
    redirect,              // answer 302 with Location: `location` (and no body)
    chunked,               // the whole file, chunked: no Content-Length announced
  };
  Kind kind = Kind::none;
  int status = 0;
  std::uint64_t bytes = 0;
  std::chrono::milliseconds stall_for{0};
  int after_requests = 0;
  std::string replacement{};
  std::string location{};
};

struct RequestRecord {
  std::string method{};
  std::string path{};  // the request target as sent (percent-encoding kept), query included
  std::multimap<std::string, std::string> headers{};  // names lower-cased
};

struct HttpsTestServerOptions {
  std::filesystem::path root{};  // files served from here: GET /a/b.zst reads root/a/b.zst
  // Bytes per write while sending a body, and an optional pause before each
  // write (after the headers are out), so that tests can catch a transfer in
  // flight.
  std::size_t chunk_size = 64 * 1024;
  std::chrono::milliseconds pause_per_chunk{0};
  bool plain_http = false;  // serve plain HTTP instead (the target of a refused redirect)
  int port = 0;             // 0: a port the system picks
  // Served for a path that ends with "/" (a web page's folder); empty: 404.
  std::string index_file{};
};

// An in-process HTTPS server on 127.0.0.1 with a port the system picks. It
// answers GET (and HEAD) of files under `root`, never compressed, with
// Content-Type application/octet-stream; a path with a ".." segment, a missing
// file or a folder gives 404. A connection serves any number of requests; an
// idle one is closed after a second. The constructor throws std::runtime_error when it cannot listen.
class HttpsTestServer {
 public:
  HttpsTestServer(const TestCertificates& certificates, HttpsTestServerOptions options);
  ~HttpsTestServer();  // stops and joins the server thread
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  int port() const;
  std::string base_url() const;  // "https://127.0.0.1:{port}" ("http://" when plain_http)

  // Faults by request path (exact, percent-decoded path without query, e.g. "/v2/files.xml").
  void set_fault(const std::string& path, Fault fault);
  void clear_faults();
  // Per-path pause: each body write of this path waits that long before it is
  // sent (overrides pause_per_chunk). Pauses end early when the server goes away.
  void set_pause(const std::string& path, std::chrono::milliseconds pause_per_chunk);

  std::vector<RequestRecord> requests() const;      // every request so far, in arrival order
  int requests_for(const std::string& path) const;  // path as for set_fault
  // The connections that the logged requests came over.
  int connections() const;
  // Requests being answered right now: from the start of their handling until
  // the body is out or the connection is gone.
  int in_flight() const;
  int max_in_flight() const;  // the most that were ever answered at once
  void reset_log();           // clears requests(); max_in_flight() starts again from in_flight()

  // Blocks until `predicate(requests())` is true or `timeout` passes; true if it became true.
  bool wait_for(const std::function<bool(const std::vector<RequestRecord>&)>& predicate,
                std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace launcher::testing
