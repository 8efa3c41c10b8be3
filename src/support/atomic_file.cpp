#include "support/atomic_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/file_descriptor.hpp"
#include "support/os_error.hpp"
#include "support/write_all.hpp"

namespace launcher {
std::expected<void, std::string> replace_file_contents(const std::filesystem::path& target,
                                                       std::string_view bytes) {
  // A fresh name each time: a temporary file that an earlier run left behind
  // is never taken over, and never deleted by this one.
  std::string temporary = target.native() + ".XXXXXX";
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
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

}  // namespace launcher
