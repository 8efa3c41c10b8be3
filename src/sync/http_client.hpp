#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/cancellation.hpp"

namespace launcher::inline sync {

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);
  // The longest time without any data while the response is awaited or
  // received; a slow but steady transfer goes on for as long as it takes.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(45);
  std::optional<std::chrono::milliseconds> total_timeout;  // none: no limit on a whole request
  std::optional<std::string> user_agent;                   // none: no User-Agent header
};

// The synchronisation's limits. Only the test driver changes them, so that a
// stalled transfer can be shown without waiting 45 seconds.
HttpClientOptions sync_http_client_options();
void set_sync_http_client_options(const HttpClientOptions& options);

// How a transfer ended, as its receiver learns it.
struct [[nodiscard]] TransferEnd {
  bool stopped = false;              // the receiver itself refused a head or a chunk
  std::optional<std::string> error;  // the client's error text; none when it completed

  static TransferEnd completed() { return {false, std::nullopt}; }
  static TransferEnd stopped_by_receiver() { return {true, std::nullopt}; }
  static TransferEnd failed(std::string text) { return {false, std::move(text)}; }
};

// What one GET hands its receiver, always on the thread that runs the client.
class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  // The status of the final response (after redirects). False stops the
  // transfer; `on_end` then reports it as stopped.
  virtual bool on_head(long status) = 0;
  // The body length the final response announces, when it announces one;
  // called right before `on_head`. False stops the transfer.
  virtual bool on_announced_length(std::uint64_t /*length*/) { return true; }
  // One piece of the body. False stops the transfer.
  virtual bool on_body(std::string_view chunk) = 0;
  virtual void on_end(const TransferEnd& end) = 0;
  // The run's token fired while the transfer was in flight; it was dropped.
  virtual void on_cancelled() = 0;
};

// One connection pool and its transfers, driven by the thread that calls
// `run`: GET only, HTTP/1.1, https only (redirects included), the compiled-in
// root certificates (with the extra ones as they stood when the client was
// made), and "Cache-Control: no-cache" on every request. Connections stay
// open between transfers for as long as the server keeps them.
class HttpClient {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<HttpClient>, std::string> create(
      const HttpClientOptions& options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts a GET; the receiver must outlive the transfer. Only on the
  // running thread, or before `run`.
  void start(const std::string& url, HttpReceiver& receiver);
  // Work for the running thread; may be called from any thread.
  void post(std::function<void()> work);
  // Drives transfers and posted work until `finished` is true. When `token`
  // fires, every transfer in flight is dropped (its receiver's on_cancelled).
  void run(const runtime::CancellationToken& token, const std::function<bool()>& finished);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace launcher::inline sync
