/*
 * Runs submitted work on detached threads that all share one Shared block. submit queues the work
 * and either wakes an idle thread or starts a new one. Workers take work from the front of the
 * queue until they sit idle past the timeout, or the pool stops with nothing queued. The
 * destructor waits for the thread count to reach zero.
 */
#include "runtime/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace launcher::inline runtime {

struct BlockingPool::Shared {
  explicit Shared(BlockingPoolOptions o) : options(o) {}

  const BlockingPoolOptions options;
  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable all_ended;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

BlockingPool::BlockingPool(BlockingPoolOptions options)
    : shared_(std::make_shared<Shared>(options)) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->work_ready.notify_all();
  shared_->all_ended.wait(lock, [this] { return shared_->threads == 0; });
}

void BlockingPool::submit(std::function<void()> work) {
  std::unique_lock lock(shared_->mutex);
  shared_->queue.push_back(std::move(work));
  // Idle threads already cover the queue (for example idle 2 and queue 2 after the push), or the
  // cap is reached: a waiting thread is woken instead of a new one being started.
  if (shared_->idle >= shared_->queue.size() || shared_->threads >= shared_->options.max_threads) {
    shared_->work_ready.notify_one();
    return;
  }
  ++shared_->threads;
  try {
    // Each thread holds its own reference to Shared, so the block outlives the pool while a worker
    // is still returning.
    std::thread([shared = shared_] { worker(shared); }).detach();
  } catch (const std::system_error&) {
    // With other threads alive, the work stays queued for them.
    --shared_->threads;
    if (shared_->threads == 0) {
      // Nobody will ever run it: dropping the work tells its waiter.
      shared_->queue.pop_back();
    }
  }
}

std::size_t BlockingPool::thread_count() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

BlockingPool& blocking_pool() {
  // Never destroyed: work still running when the process ends is abandoned.
  static BlockingPool* const pool = new BlockingPool();
  return *pool;
}

void BlockingPool::worker(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    ++shared->idle;
    const bool has_work = shared->work_ready.wait_for(lock, shared->options.idle_timeout, [&] {
      return !shared->queue.empty() || shared->stopping;
    });
    --shared->idle;
    // Either it timed out with nothing to do, or the pool is stopping and the queue is empty; a
    // stopping pool still drains what is queued.
    if (!has_work || shared->queue.empty()) break;
    std::function<void()> work = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    try {
      work();
    } catch (...) {
      // Work from spawn_blocking reports through its future; anything else
      // must not take the thread down.
    }
    work = nullptr;
    lock.lock();
  }
  --shared->threads;
  if (shared->threads == 0) shared->all_ended.notify_all();
}

}  // namespace launcher::inline runtime
