#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace launcher::inline runtime {
namespace detail {

// One flag for all guarded values: whether this thread holds one now.
inline bool& guarded_lock_held_on_this_thread() {
  thread_local bool held = false;
  return held;
}

}  // namespace detail

// A value behind a mutex that is reached only through `with`, which hands the
// callback the value and nothing else. No two guarded values may be held by
// one thread at once: taking one while another is held (or the same one
// again) is a programming error that stops the process at once, so the lock
// order of the shared state cannot be broken by accident.
//
// A callback that throws leaves the value possibly half-changed; every later
// attempt to take it throws, which ends the task that makes it.
template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  template <class F>
  decltype(auto) with(F&& f) {
    return locked(*this, value_, std::forward<F>(f));
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    return locked(*this, value_, std::forward<F>(f));
  }

 private:
  template <class Self, class V, class F>
  static decltype(auto) locked(Self& self, V& value, F&& f) {
    if (held_on_this_thread()) {
      std::fputs("internal error: a shared lock was taken while another was held\n", stderr);
      std::abort();
    }
    const std::lock_guard lock(self.mutex_);
    if (self.poisoned_) throw std::runtime_error("shared state lock is poisoned");
    held_on_this_thread() = true;
    struct Release {
      Self& self;
      int exceptions;
      ~Release() {
        held_on_this_thread() = false;
        if (std::uncaught_exceptions() > exceptions) self.poisoned_ = true;
      }
    } release{self, std::uncaught_exceptions()};
    return std::forward<F>(f)(value);
  }

  static bool& held_on_this_thread() { return detail::guarded_lock_held_on_this_thread(); }

  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;
  T value_;
};

}  // namespace launcher::inline runtime
