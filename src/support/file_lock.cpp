/*
 * Wraps flock so that a signal interrupting the wait never comes back as a failure.
 */
#include "support/file_lock.hpp"

#include <sys/file.h>

#include <cerrno>

namespace launcher::inline support {

int flock_retrying(const int fd, const int operation) {
  for (;;) {
    if (::flock(fd, operation) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace launcher::inline support
