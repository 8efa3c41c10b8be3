/*
 * Runs posted work on GLib's main loop. post appends under the mutex and adds an idle source only
 * when none is pending; drain swaps out the whole queue and then runs it without the lock.
 */
#include "shell/gtk/main_thread_queue.hpp"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace launcher::inline shell {

MainThreadQueue::MainThreadQueue() : main_thread_(std::this_thread::get_id()) {}

void MainThreadQueue::post(std::function<void()> work) {
  const std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  if (!scheduled_) {
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainThreadQueue::drain, this, nullptr);
  }
}

int MainThreadQueue::drain(void* self) {
  auto& queue = *static_cast<MainThreadQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    const std::lock_guard lock(queue.mutex_);
    batch.swap(queue.queue_);
    // Cleared together with the swap, so work posted while this batch runs schedules a new drain.
    queue.scheduled_ = false;
  }
  for (auto& work : batch) {
    // Nothing may unwind into GLib's C frames.
    try {
      work();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "main-thread work failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "main-thread work failed\n");
    }
  }
  return G_SOURCE_REMOVE;
}

}  // namespace launcher::inline shell
