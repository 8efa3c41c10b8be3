#pragma once

namespace launcher::inline support {

// flock(2) on `fd` with `operation` (LOCK_SH or LOCK_EX, LOCK_NB to not
// wait), tried again when a signal interrupts it: 0 once the lock is taken,
// else the error of the last attempt (EWOULDBLOCK: another holds it).
int flock_retrying(int fd, int operation);

}  // namespace launcher::inline support
