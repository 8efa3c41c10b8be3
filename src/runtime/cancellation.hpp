#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

namespace launcher::inline runtime {

// A shared cancellation flag. Copies share the flag; `child()` makes a token
// that is cancelled with its parent but can be cancelled on its own without
// touching the parent.
class CancellationToken {
 public:
  CancellationToken();

  CancellationToken child() const;
  void cancel() const;
  bool is_cancelled() const;
  std::stop_token stop_token() const;

 private:
  struct State;
  explicit CancellationToken(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Sleeps for `duration` unless `token` is cancelled first. Returns true when
// the whole duration passed, false when cancellation woke it.
bool sleep_unless_cancelled(std::chrono::milliseconds duration, const CancellationToken& token);

}  // namespace launcher::inline runtime
