#include "runtime/cancellation.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace launcher::inline runtime {

struct CancellationToken::State {
  std::stop_source source;
  // Keeps the parent's link alive for as long as this token exists.
  std::optional<std::stop_callback<std::function<void()>>> parent_link;
  std::shared_ptr<State> parent;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

CancellationToken::CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}

CancellationToken CancellationToken::child() const {
  auto child_state = std::make_shared<State>();
  child_state->parent = state_;
  // The callback only holds the child's stop source, never the child itself,
  // so a child that goes away leaves nothing behind in the parent.
  child_state->parent_link.emplace(
      state_->source.get_token(),
      [source = child_state->source]() mutable { source.request_stop(); });
  return CancellationToken(std::move(child_state));
}

void CancellationToken::cancel() const {
  state_->source.request_stop();
}

bool CancellationToken::is_cancelled() const {
  return state_->source.stop_requested();
}

std::stop_token CancellationToken::stop_token() const {
  return state_->source.get_token();
}

bool sleep_unless_cancelled(std::chrono::milliseconds duration, const CancellationToken& token) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  std::stop_token stop = token.stop_token();
  // wait_for with a stop token returns the predicate's value: false when the
  // time ran out, and it returns early when a stop is requested.
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace launcher::inline runtime
