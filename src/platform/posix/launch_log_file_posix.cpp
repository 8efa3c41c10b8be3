#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/folder_handle.hpp"
#include "platform/launch_log_file.hpp"
#include "support/file_descriptor.hpp"
#include "support/file_lock.hpp"
#include "support/os_error.hpp"
#include "support/try.hpp"
#include "support/write_all.hpp"

namespace launcher::inline platform {
namespace {

// Open modes of the files in the folder. A link at either name is refused
// rather than written through; the lock file stays once made, since
// removing it would let two processes hold locks on different files.
constexpr int kLockFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
constexpr int kLogFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

// Moves the log over the previous generation when it is over the limit. A
// log that cannot be examined is left as it is: the open that follows tells
// whether it can be written at all.
std::expected<void, std::string> rotate(const int folder, const LogFiles& files) {
  const std::string log(files.log);
  const std::string previous(files.previous);
  struct stat log_status {};
  if (::fstatat(folder, log.c_str(), &log_status, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (static_cast<std::uint64_t>(log_status.st_size) <= files.limit) return {};

  struct stat previous_status {};
  if (::fstatat(folder, previous.c_str(), &previous_status, AT_SYMLINK_NOFOLLOW) == 0 &&
      ::unlinkat(folder, previous.c_str(), 0) != 0) {
    return std::unexpected(last_os_error_text());
  }
  if (::renameat(folder, log.c_str(), folder, previous.c_str()) != 0) {
    return std::unexpected(last_os_error_text());
  }
  return {};
}

}  // namespace

std::expected<void, std::string> append_log_line(const std::filesystem::path& folder,
                                                 const LogFiles& files,
                                                 const std::function<std::string()>& make_line) {
  // Every name below is taken in this one folder, whatever its path comes to
  // name meanwhile.
  const auto directory = open_folder(folder);
  if (!directory) return std::unexpected(os_error_text(directory.error()));
  // Held until this descriptor closes, which is after the log's (declared
  // below), so no other process sees the name between rotation and append.
  const FileDescriptor lock(
      ::openat(directory->get(), std::string(files.lock).c_str(), kLockFlags, 0644));
  if (!lock.valid()) return std::unexpected(last_os_error_text());
  if (const int error = flock_retrying(lock.get(), LOCK_EX); error != 0) {
    return std::unexpected(os_error_text(error));
  }

  LAUNCHER_TRY(rotate(directory->get(), files));
  const FileDescriptor log(
      ::openat(directory->get(), std::string(files.log).c_str(), kLogFlags, 0644));
  if (!log.valid()) return std::unexpected(last_os_error_text());
  // One write, so that a reader without the lock never sees half a line.
  return write_all(log.get(), make_line());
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
