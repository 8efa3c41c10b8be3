#pragma once

#include <chrono>
#include <thread>

namespace launcher::testing {

// How long a test waits for what must happen soon: a bound against a hang,
// not a measure of speed.
inline constexpr std::chrono::milliseconds kHangBound = std::chrono::seconds(10);

// Polls `condition` until it holds; false when `patience` ran out first. A
// bound against a hang, not a measure of speed.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds patience = kHangBound,
                std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace launcher::testing
