#include "runtime/tasks.hpp"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace launcher::inline runtime {

struct TaskHandle::State {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
};

bool TaskHandle::wait_for(std::chrono::milliseconds timeout) const {
  if (!state_) return true;
  std::unique_lock lock(state_->mutex);
  return state_->ended.wait_for(lock, timeout, [this] { return state_->done; });
}

bool TaskHandle::finished() const {
  if (!state_) return true;
  const std::lock_guard lock(state_->mutex);
  return state_->done;
}

TaskHandle spawn(std::string name, std::function<void()> body) {
  TaskHandle handle;
  handle.state_ = std::make_shared<TaskHandle::State>();
  // When no thread can be had the closure is destroyed unrun, and with it the
  // body and what it owns (a pending reply then settles); the name is kept
  // apart for the message.
  const std::string task_name = name;
  try {
    std::thread([state = handle.state_, name = std::move(name), body = std::move(body)]() mutable {
      try {
        body();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "task %s failed: %s\n", name.c_str(), error.what());
      } catch (...) {
        std::fprintf(stderr, "task %s failed\n", name.c_str());
      }
      // Whatever the body captured (a lock guard, an open file) is let go before
      // anyone is told the task ended, so a waiter may take it up at once.
      body = nullptr;
      {
        const std::lock_guard lock(state->mutex);
        state->done = true;
      }
      state->ended.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "task %s could not start: %s\n", task_name.c_str(), error.what());
    const std::lock_guard lock(handle.state_->mutex);
    handle.state_->done = true;
  }
  return handle;
}

}  // namespace launcher::inline runtime
