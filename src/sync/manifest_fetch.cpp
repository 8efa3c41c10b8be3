#include "sync/manifest_fetch.hpp"

#include <fmt/format.h>

#include <optional>

#include "sync/http_status.hpp"

namespace launcher::inline sync {
namespace {

class ManifestReceiver final : public HttpReceiver {
 public:
  explicit ManifestReceiver(const std::string& url) : url_(url) {}

  bool on_head(const long status) override {
    if (status >= 200 && status <= 299) return true;
    result_ = sync_error_message(
        fmt::format("Update server returned HTTP {} for files.xml.", http_status_text(status)));
    return false;
  }

  bool on_body(const std::string_view chunk) override {
    // The length the server announces is not trusted; what arrives counts.
    if (body_.size() + chunk.size() > kManifestSizeLimit) {
      result_ = sync_error_message("files.xml is too large.");
      return false;
    }
    body_.append(chunk);
    return true;
  }

  void on_end(const TransferEnd& end) override {
    ended_ = true;
    if (end.stopped) return;  // the reason is already in result_
    if (end.error) {
      result_ = sync_error_message(fmt::format("Could not download {}: {}", url_, *end.error));
    } else {
      result_ = std::move(body_);
    }
  }

  void on_cancelled() override {
    ended_ = true;
    result_ = sync_cancelled();
  }

  bool ended() const { return ended_; }

  std::optional<SyncResult<std::string>>& result() { return result_; }

 private:
  const std::string& url_;
  std::string body_;
  std::optional<SyncResult<std::string>> result_;
  bool ended_ = false;
};

}  // namespace

SyncResult<std::string> fetch_manifest(HttpClient& client, const std::string& url,
                                       const runtime::CancellationToken& token) {
  ManifestReceiver receiver(url);
  client.start(url, receiver);
  // A refused head or body decides the result before the transfer has
  // ended; the run goes on until it has, so that nothing outlives it.
  client.run(token, [&receiver] { return receiver.ended(); });
  return std::move(*receiver.result());
}

}  // namespace launcher::inline sync
