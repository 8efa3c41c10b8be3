#include "sync/manifest_fetch.hpp"

#include <fmt/format.h>

#include <utility>

#include "sync/http_status.hpp"

namespace launcher::inline sync {

bool ManifestReceiver::on_announced_length(const std::uint64_t length) {
  // Weighed with the status: an error page's length says nothing of files.xml.
  announced_ = length;
  return true;
}

bool ManifestReceiver::on_head(const long status) {
  if (status < 200 || status > 299) {
    result_ = sync_error_message(
        fmt::format("Update server returned HTTP {} for files.xml.", http_status_text(status)));
    return false;
  }
  if (announced_) {
    // A body announced past the limit would be refused once that much had
    // arrived. A length within it only sizes the buffer: what arrives still
    // counts.
    if (*announced_ > kManifestSizeLimit) return refuse_too_large();
    body_.reserve(static_cast<std::size_t>(*announced_));
  }
  return true;
}

bool ManifestReceiver::on_body(const std::string_view chunk) {
  if (body_.size() + chunk.size() > kManifestSizeLimit) return refuse_too_large();
  body_.append(chunk);
  return true;
}

void ManifestReceiver::on_end(const TransferEnd& end) {
  ended_ = true;
  if (end.stopped) return;  // the reason is already in result_
  if (end.error) {
    result_ = sync_error_message(fmt::format("Could not download {}: {}", url_, *end.error));
  } else {
    result_ = std::move(body_).join();
  }
}

void ManifestReceiver::on_cancelled() {
  ended_ = true;
  result_ = sync_cancelled();
}

bool ManifestReceiver::refuse_too_large() {
  result_ = sync_error_message("files.xml is too large.");
  return false;
}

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
