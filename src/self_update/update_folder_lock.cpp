#include "self_update/update_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "support/file_lock.hpp"
#include "support/os_error.hpp"

namespace launcher::inline self_update {

std::expected<UpdateFolderLock, std::variant<UpdateFolderBusy, std::string>> lock_update_folder(
    const std::filesystem::path& folder) {
  // The file stays when the update ends: deleting it would let a launcher
  // that opened it just before lock a file that no longer has the name the
  // next one opens.
  const std::filesystem::path path = folder / kUpdateFolderLockName;
  FileDescriptor file(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!file.valid()) return std::unexpected(last_os_error_text());
  const int error = flock_retrying(file.get(), LOCK_EX | LOCK_NB);
  if (error == EWOULDBLOCK) return std::unexpected(UpdateFolderBusy{});
  if (error != 0) return std::unexpected(os_error_text(error));
  return UpdateFolderLock(std::move(file));
}

bool update_folder_in_use(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kUpdateFolderLockName;
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return errno != ENOENT;
  return flock_retrying(file.get(), LOCK_SH | LOCK_NB) != 0;
}

bool update_job_in_use(const std::filesystem::path& job_file) {
  const FileDescriptor file(
      ::open(job_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return file.valid() && flock_retrying(file.get(), LOCK_EX | LOCK_NB) != 0;
}

}  // namespace launcher::inline self_update
