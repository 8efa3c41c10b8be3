#pragma once

#include <chrono>
#include <cstdint>

namespace launcher::inline sync {

inline constexpr std::chrono::milliseconds kTransferReportSpacing{150};

// Whether a file's transfer reports now: 150 ms after its last report, or
// when its last byte has arrived.
bool transfer_report_due(std::chrono::steady_clock::duration since_last_report,
                         std::uint64_t received, std::uint64_t expected);

// Bytes per second since the transfer started, the time taken as at least
// one millisecond, truncated; beyond the range it is the largest value.
std::uint64_t transfer_rate(std::uint64_t received, std::chrono::steady_clock::duration elapsed);

}  // namespace launcher::inline sync
