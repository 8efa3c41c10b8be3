/*
 * A flag under a mutex serves as the lock, so a Guard can be released from any thread. A
 * moved-from Guard holds null and releases nothing.
 */
#include "runtime/update_lock.hpp"

namespace launcher::inline runtime {

UpdateLock::Guard::~Guard() {
  if (lock_ != nullptr) lock_->release();
}

UpdateLock::Guard UpdateLock::lock() {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [this] { return !held_; });
  held_ = true;
  return Guard(this);
}

std::optional<UpdateLock::Guard> UpdateLock::try_lock() {
  const std::lock_guard lock(mutex_);
  if (held_) return std::nullopt;
  held_ = true;
  return Guard(this);
}

void UpdateLock::release() {
  {
    const std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_one();
}

}  // namespace launcher::inline runtime
