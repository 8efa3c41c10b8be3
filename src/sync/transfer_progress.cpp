/*
 * Decides when a file's transfer should report progress, and computes its average rate in bytes
 * per second clamped into the range of a 64-bit unsigned count.
 */
#include "sync/transfer_progress.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace launcher::inline sync {

bool transfer_report_due(const std::chrono::steady_clock::duration since_last_report,
                         const std::uint64_t received, const std::uint64_t expected) {
  return since_last_report >= kTransferReportSpacing || received == expected;
}

std::uint64_t transfer_rate(const std::uint64_t received,
                            const std::chrono::steady_clock::duration elapsed) {
  // The one-millisecond floor keeps a zero or negative elapsed time from dividing by zero: 500
  // bytes after 0 s give 500 / 0.001 = 500000 per second.
  const double seconds = std::max(std::chrono::duration<double>(elapsed).count(), 0.001);
  const double rate = static_cast<double>(received) / seconds;
  if (!(rate > 0)) return 0;
  // 2^64 as a double; anything at or past it does not fit.
  constexpr double kLimit = 18446744073709551616.0;
  if (rate >= kLimit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rate);
}

}  // namespace launcher::inline sync
