#pragma once

#include <cstddef>
#include <string>

#include "runtime/cancellation.hpp"
#include "sync/http_client.hpp"
#include "sync/sync_error.hpp"

namespace launcher::inline sync {

inline constexpr std::size_t kManifestSizeLimit = 16 * 1024 * 1024;

// The body of files.xml, refused as soon as it grows past 16 MiB.
[[nodiscard]] SyncResult<std::string> fetch_manifest(HttpClient& client, const std::string& url,
                                                     const runtime::CancellationToken& token);

}  // namespace launcher::inline sync
