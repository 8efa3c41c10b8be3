/*
 * Reads the real-time clock as nanoseconds since the Unix epoch in 128 bits, and derives
 * milliseconds from that by truncating division.
 */
#include <time.h>

#include "platform/clock.hpp"

namespace launcher::platform {

uint128 unix_time_ns() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  return static_cast<uint128>(now.tv_sec) * 1'000'000'000u + static_cast<uint128>(now.tv_nsec);
}

uint128 unix_time_ms() {
  return unix_time_ns() / 1'000'000u;
}

}  // namespace launcher::platform
