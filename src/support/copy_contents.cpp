/*
 * Copies what is left in one descriptor to another, 64 KiB at a time, through write_all, until the
 * end of input or the first error.
 */
#include "support/copy_contents.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "support/os_error.hpp"
#include "support/write_all.hpp"

namespace launcher::inline support {

std::expected<void, std::string> copy_contents(const int from, const int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(from, buffer, sizeof buffer);
    // A read interrupted by a signal is tried again rather than reported.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(last_os_error_text());
    if (count == 0) return {};
    if (auto written = write_all(to, std::string_view(buffer, static_cast<std::size_t>(count)));
        !written) {
      return written;
    }
  }
}

}  // namespace launcher::inline support
