#include <time.h>

#include <cstdint>

#include "platform/wall_clock.hpp"

namespace launcher::inline platform {

std::uint64_t wall_clock_ms() {
  timespec now{};
  // CLOCK_REALTIME cannot fail on a supported system; should it, the reading
  // stays the zeroed epoch rather than garbage.
  ::clock_gettime(CLOCK_REALTIME, &now);
  return epoch_ms_from_timespec(static_cast<std::int64_t>(now.tv_sec),
                                static_cast<std::int64_t>(now.tv_nsec));
}

}  // namespace launcher::inline platform
