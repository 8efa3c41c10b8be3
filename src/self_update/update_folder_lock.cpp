#include "self_update/update_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "support/os_error.hpp"

namespace launcher::inline self_update {
namespace {

// 0 when taken, else the error of the last attempt.
int try_flock(const int fd, const int operation) {
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

std::expected<UpdateFolderLock, std::variant<UpdateFolderBusy, std::string>> lock_update_folder(
    const std::filesystem::path& folder) {
  // The file stays when the update ends: deleting it would let a launcher
  // that opened it just before lock a file that no longer has the name the
  // next one opens.
  const std::filesystem::path path = folder / kUpdateFolderLockName;
  FileDescriptor file(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!file.valid()) return std::unexpected(last_os_error_text());
  const int error = try_flock(file.get(), LOCK_EX);
  if (error == EWOULDBLOCK) return std::unexpected(UpdateFolderBusy{});
  if (error != 0) return std::unexpected(os_error_text(error));
  return UpdateFolderLock(std::move(file));
}

bool update_folder_in_use(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kUpdateFolderLockName;
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return errno != ENOENT;
  return try_flock(file.get(), LOCK_SH) != 0;
}

}  // namespace launcher::inline self_update
