#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace launcher::inline shell {

// Work for GTK's main loop, posted from any thread and run on the main thread
// in the order it was posted.
class MainThreadQueue {
 public:
  // The calling thread becomes the main thread.
  MainThreadQueue();

  void post(std::function<void()> work);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

 private:
  static int drain(void* self);

  const std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
};

}  // namespace launcher::inline shell
