#pragma once

#include <cstdint>

namespace launcher::inline platform {

// The system's wall clock as whole milliseconds since 1970-01-01 UTC; a
// clock set before 1970 reads 0.
std::uint64_t wall_clock_ms();

// The same reading from the parts of a POSIX time (seconds may be negative).
std::uint64_t epoch_ms_from_timespec(std::int64_t seconds, std::int64_t nanoseconds);

// The same reading from a Windows file time (100 ns units since 1601-01-01).
std::uint64_t epoch_ms_from_filetime(std::uint64_t filetime);

}  // namespace launcher::inline platform
