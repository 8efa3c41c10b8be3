#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/launch_log_file.hpp"
#include "support/file_descriptor.hpp"
#include "support/os_error.hpp"
#include "support/write_all.hpp"

namespace launcher::inline platform {

std::expected<void, std::string> rotate_log_file(const std::filesystem::path& log,
                                                 const std::filesystem::path& previous,
                                                 const std::uint64_t limit) {
  struct stat log_status {};
  if (::stat(log.c_str(), &log_status) != 0) return {};
  if (static_cast<std::uint64_t>(log_status.st_size) <= limit) return {};

  struct stat previous_status {};
  if (::lstat(previous.c_str(), &previous_status) == 0 && ::unlink(previous.c_str()) != 0) {
    return std::unexpected(last_os_error_text());
  }
  if (::rename(log.c_str(), previous.c_str()) != 0) return std::unexpected(last_os_error_text());
  return {};
}

std::expected<void, std::string> append_to_log_file(const std::filesystem::path& log,
                                                    const std::string_view line) {
  const FileDescriptor file(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!file.valid()) return std::unexpected(last_os_error_text());
  return write_all(file.get(), line);
}

std::uint64_t current_process_id() {
  return static_cast<std::uint64_t>(::getpid());
}

void write_to_standard_error(const std::string_view text) noexcept {
  try {
    static_cast<void>(write_all(STDERR_FILENO, text));
  } catch (...) {
    // Nowhere is left to tell.
  }
}

}  // namespace launcher::inline platform
