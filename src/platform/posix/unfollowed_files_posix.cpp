/*
 * Creates files afresh without writing through a link at their name, and tests entries without
 * following links. write_fresh_file reports a failing close as well as a failing write.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unfollowed_files.hpp"
#include "support/os_error.hpp"
#include "support/try.hpp"
#include "support/write_all.hpp"

namespace launcher::inline platform {

std::expected<FileDescriptor, std::string> create_fresh_file(const std::filesystem::path& path,
                                                             const mode_t mode) {
  // A failed removal shows in the exclusive creation that follows.
  static_cast<void>(::unlink(path.c_str()));
  // O_EXCL with O_NOFOLLOW fails if anything, a link included, reappears at the name after the
  // unlink, rather than opening it.
  FileDescriptor file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file.valid()) return std::unexpected(last_os_error_text());
  return file;
}

std::expected<void, std::string> write_fresh_file(const std::filesystem::path& path,
                                                  const std::string_view bytes) {
  LAUNCHER_ASSIGN_OR_RETURN(auto file, create_fresh_file(path, 0644));
  LAUNCHER_TRY(write_all(file.get(), bytes));
  if (!file.close()) return std::unexpected(last_os_error_text());
  return {};
}

bool is_regular_entry(const std::filesystem::path& path) {
  struct stat status {};
  // lstat looks at the entry itself, so a link to a regular file does not count.
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace launcher::inline platform
