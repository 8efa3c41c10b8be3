#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace launcher::inline runtime {

// Lets work that is asked for in one order, and then runs on threads of its
// own, take effect in that order: a turn is taken where the order is known
// (the thread that receives the requests) and waited for where the work
// begins. A turn ends when its last copy is dropped, or at `end()`; a turn
// that ends before it came up is skipped, so work that is refused or never
// runs holds up nobody.
class TurnOrder {
  struct Shared;
  struct Entry;

 public:
  class Turn {
   public:
    // A turn in no order: it waits for nothing.
    Turn() = default;

    // Blocks until every turn taken before this one has ended.
    void wait() const;
    // Lets the turns after this one go, for every copy of it.
    void end() const;

    // Waits for the turn, runs `work` in it and ends it on the way out.
    template <class F>
    decltype(auto) run(F&& work) const {
      wait();
      const struct Ending {
        const Turn& turn;
        ~Ending() { turn.end(); }
      } ending{*this};
      return std::forward<F>(work)();
    }

   private:
    friend class TurnOrder;
    explicit Turn(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    std::shared_ptr<Entry> entry_;
  };

  TurnOrder();

  Turn take();
  // How many turns are blocked in `wait()` right now, for a caller that must
  // know that one is held up.
  std::size_t waiting() const;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace launcher::inline runtime
