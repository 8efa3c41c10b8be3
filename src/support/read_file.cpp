/*
 * Reads a file or an open descriptor to its end in 64 KiB chunks, bounded by a size limit; the
 * path forms open the file and hand the descriptor to the descriptor reader.
 */
#include "support/read_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "support/file_descriptor.hpp"
#include "support/os_error.hpp"

namespace launcher::inline support {

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  // The default limit is one below the maximum so that max_size + 1 cannot overflow.
  return read_whole_file(path, std::numeric_limits<std::size_t>::max() - 1);
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path,
                                                        const std::size_t max_size) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(last_os_error_text());
  return read_whole_descriptor(file.get(), max_size);
}

std::expected<std::string, std::string> read_whole_descriptor(const int fd,
                                                              const std::size_t max_size) {
  std::string content;
  char chunk[65536];
  for (;;) {
    // One byte past the limit tells a file that is too large.
    const std::size_t wanted = std::min(sizeof chunk, max_size + 1 - content.size());
    const ssize_t n = ::read(fd, chunk, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_os_error_text());
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
    if (content.size() > max_size) {
      return std::unexpected(fmt::format("the file is larger than {} bytes", max_size));
    }
  }
  return content;
}

}  // namespace launcher::inline support
