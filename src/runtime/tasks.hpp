#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace launcher::inline runtime {

// A handle on a spawned task. Dropping it detaches the task; the task runs on
// until it ends or the process ends.
class TaskHandle {
 public:
  TaskHandle() = default;

  // Waits until the task has ended. Returns false when `timeout` passed first.
  bool wait_for(std::chrono::milliseconds timeout) const;
  bool finished() const;

 private:
  friend TaskHandle spawn(std::string name, std::function<void()> body);
  struct State;
  std::shared_ptr<State> state_;
};

// Starts `body` as a task of its own. Every task has a thread of its own, so a
// task that waits (for the network, a lock, the folder dialog) never holds up
// another. An exception that escapes the body ends only that task: it is
// reported on standard error under the task's name.
TaskHandle spawn(std::string name, std::function<void()> body);

}  // namespace launcher::inline runtime
