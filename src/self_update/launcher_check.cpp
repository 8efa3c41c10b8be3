#include "self_update/launcher_check.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>
#include <vector>

#include "support/file_descriptor.hpp"
#include "support/os_error.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"

namespace launcher::inline self_update {
namespace {

constexpr std::size_t kDigestLength = 64;
constexpr std::size_t kReadSize = 65'536;

constexpr std::string_view kMalformedDigest =
    "The launcher JSON must contain a valid SHA-256 checksum. Publish it using release:launcher.";
constexpr std::string_view kDigestMismatch =
    "The downloaded updater checksum does not match the release JSON. Retry after the release "
    "upload finishes.";

bool is_hex_digit(const char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

const ExecutableFormat& native_executable_format() {
#ifdef _WIN32
  return kWindowsExecutable;
#else
  return kLinuxExecutable;
#endif
}

std::expected<void, std::string> validate_sha256_text(const std::string_view text) {
  if (text.size() != kDigestLength) return std::unexpected(std::string(kMalformedDigest));
  for (const char c : text) {
    if (!is_hex_digit(c)) return std::unexpected(std::string(kMalformedDigest));
  }
  return {};
}

std::expected<void, std::string> check_downloaded_launcher(const std::filesystem::path& file,
                                                           const std::string_view expected_sha256,
                                                           const ExecutableFormat& format) {
  // A release without a usable digest is the publisher's fault, whatever was
  // downloaded; say so before looking at the file.
  if (auto valid = validate_sha256_text(expected_sha256); !valid) return valid;

  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_os_error_text());

  Sha256 digest;
  std::vector<char> buffer(kReadSize);
  bool first_read = true;
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error_text());
    }
    if (got == 0) break;
    const std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
    if (first_read) {
      // The first read of a regular file holds the whole signature unless the
      // file is shorter than it; anything else is not a program for this
      // system, and the player learns that rather than a checksum story.
      if (!bytes.starts_with(format.signature)) return std::unexpected(std::string(format.refusal));
      first_read = false;
    }
    digest.update(bytes);
  }
  // An empty file never reached the signature test; it is no launcher either,
  // even against a digest of nothing.
  if (first_read) return std::unexpected(std::string(kDigestMismatch));

  if (digest.finish_hex() != ascii_lowercase(expected_sha256)) {
    return std::unexpected(std::string(kDigestMismatch));
  }
  return {};
}

runtime::BlockingTask<std::expected<void, std::string>> verify_download_blocking(
    std::filesystem::path staged, std::string expected_sha256) {
  return runtime::spawn_blocking(
      [staged = std::move(staged), expected_sha256 = std::move(expected_sha256)] {
        return check_downloaded_launcher(staged, expected_sha256);
      });
}

}  // namespace launcher::inline self_update
