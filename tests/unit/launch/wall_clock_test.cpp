/*
 * Checks the helpers that turn a timespec or a FILETIME reading into milliseconds since the Unix
 * epoch, and that the live reading agrees with the system clock.
 */
#include "platform/wall_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace launcher::inline platform {
namespace {

TEST(WallClockTest, TimespecReadings) {
  struct Case {
    std::int64_t seconds;
    std::int64_t nanoseconds;
    std::uint64_t expected_ms;
  };
  // Parts below a millisecond are dropped, and any time before the epoch, even by half a second,
  // reads 0.
  const Case cases[] = {
      {0, 0, 0},
      {1, 999'999'999, 1'999},
      {-1, 500'000'000, 0},
      {-1'000'000, 0, 0},
      // 9999-12-31 23:59:59.999 UTC.
      {253'402'300'799, 999'999'999, 253'402'300'799'999},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(epoch_ms_from_timespec(c.seconds, c.nanoseconds), c.expected_ms)
        << c.seconds << " s " << c.nanoseconds << " ns";
  }
}

TEST(WallClockTest, FiletimeReadings) {
  struct Case {
    std::uint64_t filetime;
    std::uint64_t expected_ms;
  };
  // Readings count 100 ns units: 12,345,678 past the epoch's reading is 1.2345678 s, cut to 1,234
  // ms; earlier readings, zero included, give 0.
  const Case cases[] = {
      {116'444'736'000'000'000, 0},
      {116'444'735'999'999'999, 0},
      {0, 0},
      {116'444'736'000'000'000 + 12'345'678, 1'234},
      // 2000-01-01 00:00:00 UTC.
      {125'911'584'000'000'000, 946'684'800'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(epoch_ms_from_filetime(c.filetime), c.expected_ms) << c.filetime;
  }
}

TEST(WallClockTest, ReadsTheSystemClock) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const auto reading = static_cast<std::int64_t>(wall_clock_ms());
  // A unit mix-up (seconds, microseconds) or a wrong clock is off by far more.
  EXPECT_LT(std::abs(reading - now), 5'000);
}

}  // namespace
}  // namespace launcher::inline platform
