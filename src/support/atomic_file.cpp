#include "support/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "support/file_descriptor.hpp"
#include "support/os_error.hpp"
#include "support/write_all.hpp"

namespace launcher::inline support {
std::expected<void, std::string> replace_file_contents(const std::filesystem::path& target,
                                                       std::string_view bytes) {
  // "{target}.{pid}.tmp": the process id lets a later run tell a file that a
  // killed writer left behind (its process is gone) from one that another
  // launcher is writing right now, and keeps two launchers that share a
  // target apart. Within one process the callers serialise the writes of one
  // target (the state lock, the inventory's lock and the update lock), so a
  // leftover of the same id is only ever a dead process's and is taken over.
  const std::string temporary = target.native() + "." + std::to_string(::getpid()) + ".tmp";
  FileDescriptor file(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file.valid()) return std::unexpected(last_os_error_text());

  auto written = write_all(file.get(), bytes);
  // The new bytes reach the disk before the name points at them, so a crash
  // leaves the old file or the new one, never an empty one.
  if (written && ::fchmod(file.get(), 0644) != 0) written = std::unexpected(last_os_error_text());
  if (written && ::fsync(file.get()) != 0) written = std::unexpected(last_os_error_text());
  if (written && !file.close()) written = std::unexpected(last_os_error_text());
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
    written = std::unexpected(last_os_error_text());
  }
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace launcher::inline support
