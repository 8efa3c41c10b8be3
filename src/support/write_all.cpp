/*
 * Writes a whole buffer to a descriptor by calling write until every byte is out. A short write
 * only advances past what went out; other failures return the system's error text.
 */
#include "support/write_all.hpp"

#include <unistd.h>

#include <cerrno>

#include "support/os_error.hpp"

namespace launcher::inline support {

std::expected<void, std::string> write_all(const int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // Interrupted before any byte went out, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace launcher::inline support
