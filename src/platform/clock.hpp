#pragma once

#include "support/uint128.hpp"

namespace launcher::platform {

// Milliseconds since 1970-01-01 UTC by the system's real-time clock; 0 when
// the clock reads earlier.
uint128 unix_time_ms();

// Nanoseconds since 1970-01-01 UTC; 0 when the clock reads earlier.
uint128 unix_time_ns();

}  // namespace launcher::platform
