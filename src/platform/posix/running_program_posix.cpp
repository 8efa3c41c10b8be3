#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/running_program.hpp"
#include "support/file_descriptor.hpp"

namespace launcher::inline platform {

std::optional<std::string> running_program_start(const std::size_t count) {
  // The kernel's own link to the program's file: it leads to the file that
  // runs even after an update has put another one at its path.
  const FileDescriptor file(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got = ::read(file.get(), bytes.data() + filled, count - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace launcher::inline platform
