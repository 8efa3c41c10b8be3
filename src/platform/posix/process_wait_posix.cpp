#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <expected>

#include "platform/launched_process.hpp"
#include "platform/process_wait.hpp"
#include "support/file_descriptor.hpp"

namespace launcher::inline platform {
namespace {

// Rounded up: a poll told "0 ms" while time remains would spin until the
// deadline rather than sleep.
int poll_timeout(const std::chrono::steady_clock::duration remaining) {
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
  if (milliseconds <= 0) return 0;
  if (milliseconds > INT_MAX) return INT_MAX;
  return static_cast<int>(milliseconds);
}

}  // namespace

std::expected<WaitableProcess, OsError> open_process_for_wait(const std::uint32_t pid) {
  // No process has an id beyond pid_t; cast, it would turn negative and
  // read as a bad argument instead.
  if (pid > static_cast<std::uint32_t>(INT_MAX)) return std::unexpected(os_error(ESRCH));
  // Through syscall(2): C libraries before glibc 2.36 have no wrapper.
  const long result = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U);
  if (result < 0) return std::unexpected(os_error(errno));
  return WaitableProcess(FileDescriptor(static_cast<int>(result)));
}

std::expected<WaitOutcome, OsError> wait_for_process_exit(const WaitableProcess& process,
                                                          const std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pollfd entry{process.descriptor(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, poll_timeout(deadline - std::chrono::steady_clock::now()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (ready > 0) {
      if ((entry.revents & POLLNVAL) != 0) return std::unexpected(os_error(EBADF));
      return WaitOutcome::exited;
    }
    if (std::chrono::steady_clock::now() >= deadline) return WaitOutcome::timed_out;
  }
}

bool transient_rename_error(const int code) {
  return posix_transient_rename_error(code);
}

}  // namespace launcher::inline platform
