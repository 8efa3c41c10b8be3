#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <expected>
#include <utility>

#include "platform/launched_process.hpp"
#include "support/file_descriptor.hpp"

namespace launcher::inline platform {

// A hold on a running process that outlives its id: once the process has
// ended and its id is reused, the hold still refers to the one that ended
// (a pidfd here). Released when it goes away.
class WaitableProcess {
 public:
  explicit WaitableProcess(FileDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

  int descriptor() const { return descriptor_.get(); }

 private:
  FileDescriptor descriptor_;
};

// Takes the hold on process `pid`. Error: the system's, e.g. ESRCH when no
// such process exists any more.
[[nodiscard]] std::expected<WaitableProcess, OsError> open_process_for_wait(std::uint32_t pid);

enum class WaitOutcome {
  exited,     // the process has ended (a zombie counts: it runs no more)
  timed_out,  // still running when the time was up
};

// Blocks until the process ends or `timeout` has passed on the steady clock;
// a signal that interrupts the wait does not lengthen it.
[[nodiscard]] std::expected<WaitOutcome, OsError> wait_for_process_exit(
    const WaitableProcess& process, std::chrono::milliseconds timeout);

// Whether a failed rename is worth another attempt: the file is held open
// or executed right now by a process that is about to let go of it (the
// launcher that has only just ended, a scanner), by each system's codes.
constexpr bool posix_transient_rename_error(const int code) {
  return code == EBUSY || code == ETXTBSY;
}
constexpr bool windows_transient_rename_error(const int code) {
  // ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION
  return code == 5 || code == 32 || code == 33;
}

// The same by the codes of the running system.
bool transient_rename_error(int code);

}  // namespace launcher::inline platform
