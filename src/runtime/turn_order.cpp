/*
 * Turns are numbered in the order they are taken, and serving is the lowest number that has not
 * ended. Every waiter sleeps on one condition variable until serving reaches its number. All
 * copies of a Turn share one Entry, which ends its number exactly once: either at an explicit end
 * or when the last copy goes.
 */
#include "runtime/turn_order.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

namespace launcher::inline runtime {

struct TurnOrder::Shared {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t next = 0;     // the number the next turn gets
  std::uint64_t serving = 0;  // the earliest turn that has not ended
  std::set<std::uint64_t> ended_early;
  std::size_t waiting = 0;

  void end(const std::uint64_t number) {
    {
      const std::lock_guard lock(mutex);
      // A turn that ends ahead of serving is remembered, and the loop below skips it once serving
      // reaches it. Example: with serving 1, turn 2 ends first, then 1 ends; serving becomes 2,
      // erases 2, and stops at 3.
      if (number != serving) {
        ended_early.insert(number);
        return;
      }
      ++serving;
      while (ended_early.erase(serving) != 0) ++serving;
    }
    changed.notify_all();
  }
};

struct TurnOrder::Entry {
  Entry(std::shared_ptr<Shared> shared_in, const std::uint64_t number_in)
      : shared(std::move(shared_in)), number(number_in) {}
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry() { end(); }

  void end() {
    if (!ended.exchange(true)) shared->end(number);
  }

  const std::shared_ptr<Shared> shared;
  const std::uint64_t number;
  std::atomic<bool> ended = false;
};

TurnOrder::TurnOrder() : shared_(std::make_shared<Shared>()) {}

TurnOrder::Turn TurnOrder::take() {
  const std::lock_guard lock(shared_->mutex);
  return Turn(std::make_shared<Entry>(shared_, shared_->next++));
}

std::size_t TurnOrder::waiting() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->waiting;
}

void TurnOrder::Turn::wait() const {
  if (!entry_) return;
  Shared& shared = *entry_->shared;
  std::unique_lock lock(shared.mutex);
  ++shared.waiting;
  shared.changed.wait(lock, [&] { return shared.serving >= entry_->number; });
  --shared.waiting;
}

void TurnOrder::Turn::end() const {
  if (entry_) entry_->end();
}

}  // namespace launcher::inline runtime
