#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/cancellation.hpp"
#include "sync/body_pieces.hpp"
#include "sync/http_client.hpp"
#include "sync/sync_error.hpp"

namespace launcher::inline sync {

inline constexpr std::size_t kManifestSizeLimit = 16 * 1024 * 1024;

// What the GET of files.xml hands its body to: a status outside 2xx is
// refused, and so is a body that grows past 16 MiB or is announced larger.
class ManifestReceiver final : public HttpReceiver {
 public:
  explicit ManifestReceiver(const std::string& url) : url_(url) {}

  bool on_announced_length(std::uint64_t length) override;
  bool on_head(long status) override;
  bool on_body(std::string_view chunk) override;
  void on_end(const TransferEnd& end) override;
  void on_cancelled() override;

  bool ended() const { return ended_; }
  // Set once the transfer has ended, or a head or a chunk was refused.
  std::optional<SyncResult<std::string>>& result() { return result_; }

 private:
  bool refuse_too_large();

  const std::string& url_;
  std::optional<std::uint64_t> announced_;
  BodyPieces body_;
  std::optional<SyncResult<std::string>> result_;
  bool ended_ = false;
};

// The body of files.xml.
[[nodiscard]] SyncResult<std::string> fetch_manifest(HttpClient& client, const std::string& url,
                                                     const runtime::CancellationToken& token);

}  // namespace launcher::inline sync
