#include "support/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/file_descriptor.hpp"
#include "support/os_error.hpp"

namespace launcher {

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(last_os_error_text());
  std::string content;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_os_error_text());
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace launcher
