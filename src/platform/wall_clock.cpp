#include "platform/wall_clock.hpp"

#include <cstdint>

namespace launcher::inline platform {

namespace {

// 1970-01-01 as a Windows file time: 369 years of 100 ns units after 1601-01-01.
constexpr std::uint64_t kFiletimeAtUnixEpoch = 116'444'736'000'000'000;
constexpr std::uint64_t kFiletimeUnitsPerSecond = 10'000'000;
constexpr std::uint64_t kFiletimeUnitsPerMillisecond = 10'000;

}  // namespace

std::uint64_t epoch_ms_from_timespec(const std::int64_t seconds, const std::int64_t nanoseconds) {
  // The log's times are unsigned: a clock set before 1970 reads as the epoch
  // rather than as a time far in the future.
  if (seconds < 0) return 0;
  // A timespec keeps its nanoseconds in [0, 1e9); anything below is no part
  // of a millisecond.
  const std::uint64_t milliseconds_part =
      nanoseconds > 0 ? static_cast<std::uint64_t>(nanoseconds / 1'000'000) : 0;
  return static_cast<std::uint64_t>(seconds) * 1000 + milliseconds_part;
}

std::uint64_t epoch_ms_from_filetime(const std::uint64_t filetime) {
  if (filetime < kFiletimeAtUnixEpoch) return 0;
  const std::uint64_t since_epoch = filetime - kFiletimeAtUnixEpoch;
  return since_epoch / kFiletimeUnitsPerSecond * 1000 +
         since_epoch % kFiletimeUnitsPerSecond / kFiletimeUnitsPerMillisecond;
}

}  // namespace launcher::inline platform
