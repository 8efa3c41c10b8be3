#pragma once

#include <filesystem>
#include <string>

#include "runtime/cancellation.hpp"
#include "sync/sync_error.hpp"

namespace launcher::inline sync {

// Whether the file's SHA-256, as lower-case hex, equals `expected_hash` byte
// for byte. A file that cannot be opened or read is simply not a match.
// Blocking; the token is looked at before every read.
[[nodiscard]] SyncResult<bool> hash_local_file(const std::filesystem::path& path,
                                               const std::string& expected_hash,
                                               const runtime::CancellationToken& token);

// The same for `name` in an open folder; a symbolic link is no match.
[[nodiscard]] SyncResult<bool> hash_local_file_at(int folder, const std::filesystem::path& name,
                                                  const std::string& expected_hash,
                                                  const runtime::CancellationToken& token);

// The same on the blocking pool, waited for. An error other than a
// cancellation means the blocking task itself could not finish.
[[nodiscard]] SyncResult<bool> verify_local_file(const std::filesystem::path& path,
                                                 const std::string& expected_hash,
                                                 const runtime::CancellationToken& token);

}  // namespace launcher::inline sync
