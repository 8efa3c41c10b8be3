#include "sync/local_file_hash.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <span>

#include "runtime/blocking_pool.hpp"
#include "support/file_descriptor.hpp"
#include "support/sha256.hpp"

namespace launcher::inline sync {
namespace {

// Large reads keep the per-call cost small next to hashing, as a stand-alone
// hashing tool does.
constexpr std::size_t kReadSize = 1024 * 1024;

SyncResult<bool> hash_open_file(const FileDescriptor& file, const std::string& expected_hash,
                                const runtime::CancellationToken& token) {
  if (!file.valid()) return false;
  Sha256 digest;
  // One buffer per thread, kept for the thread's life and never filled with
  // zeros: a check of many small files would otherwise spend more on getting
  // and clearing a fresh megabyte than on hashing them.
  thread_local const auto buffer = std::make_unique_for_overwrite<std::byte[]>(kReadSize);
  (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  for (;;) {
    if (token.is_cancelled()) return sync_cancelled();
    const ssize_t count = ::read(file.get(), buffer.get(), kReadSize);
    if (count < 0) {
      if (errno == EINTR) continue;
      // A folder opens but does not read; like any read error it is no match.
      return false;
    }
    if (count == 0) break;
    digest.update(std::span(buffer.get(), static_cast<std::size_t>(count)));
  }
  return digest.finish_hex() == expected_hash;
}

template <class Hash>
SyncResult<bool> on_blocking_pool(Hash hash) {
  return runtime::spawn_blocking(std::move(hash)).wait_result(SyncError::message);
}

}  // namespace

SyncResult<bool> hash_local_file(const std::filesystem::path& path,
                                 const std::string& expected_hash,
                                 const runtime::CancellationToken& token) {
  return hash_open_file(FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), expected_hash,
                        token);
}

SyncResult<bool> hash_local_file_at(const int folder, const std::filesystem::path& name,
                                    const std::string& expected_hash,
                                    const runtime::CancellationToken& token) {
  return hash_open_file(
      FileDescriptor(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)),
      expected_hash, token);
}

SyncResult<bool> verify_local_file(const std::filesystem::path& path,
                                   const std::string& expected_hash,
                                   const runtime::CancellationToken& token) {
  return on_blocking_pool(
      [path, expected_hash, token] { return hash_local_file(path, expected_hash, token); });
}

}  // namespace launcher::inline sync
