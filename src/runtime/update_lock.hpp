#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

namespace launcher::inline runtime {

// Keeps game synchronisation and the launcher's self-update apart: each holds
// it for its whole run. The guard may be released on another thread than the
// one that took it.
class UpdateLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();

   private:
    friend class UpdateLock;
    explicit Guard(UpdateLock* lock) : lock_(lock) {}
    UpdateLock* lock_;
  };

  UpdateLock() = default;
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

  // Waits until the lock is free. Not cancellable.
  Guard lock();
  // The lock if it is free now, nothing otherwise.
  std::optional<Guard> try_lock();

 private:
  void release();

  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

}  // namespace launcher::inline runtime
