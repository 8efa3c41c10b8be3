#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace launcher::inline runtime {

// What a blocking task that could not finish (it threw, or the pool dropped it)
// turns into for the one waiting on it.
inline constexpr const char* kBackgroundTaskFailed = "background task failed";

struct BlockingPoolOptions {
  std::size_t max_threads = 512;
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(10);
};

// An elastic pool for work that blocks (file I/O, hashing, decoding, dialogs):
// a new thread starts whenever every thread is busy, up to `max_threads`;
// beyond that work queues. A thread idle for `idle_timeout` ends.
class BlockingPool {
 public:
  explicit BlockingPool(BlockingPoolOptions options = {});
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Waits for the queued and running work to end.
  ~BlockingPool();

  void submit(std::function<void()> work);

  std::size_t thread_count() const;

 private:
  struct Shared;
  static void worker(const std::shared_ptr<Shared>& shared);
  std::shared_ptr<Shared> shared_;
};

// The process's pool. It lives until the process ends.
BlockingPool& blocking_pool();

template <class T>
inline constexpr bool is_expected_v = false;
template <class T, class E>
inline constexpr bool is_expected_v<std::expected<T, E>> = true;

// The result of one piece of blocking work.
template <class T>
class [[nodiscard]] BlockingTask {
 public:
  explicit BlockingTask(std::future<T> future) : future_(std::move(future)) {}

  // Waits for the work; its value, or "background task failed" when it could
  // not finish.
  [[nodiscard]] std::expected<T, std::string> wait() {
    try {
      if constexpr (std::is_void_v<T>) {
        future_.get();
        return {};
      } else {
        return future_.get();
      }
    } catch (...) {
      return std::unexpected(std::string(kBackgroundTaskFailed));
    }
  }

  // For work that returns its own std::expected: that result, so the caller
  // sees one error whether the work failed or could not finish. A work that
  // could not finish gives `to_error("background task failed")`; by default
  // the error is built from that text.
  template <class ToError = std::identity>
  requires is_expected_v<T>
  [[nodiscard]] T wait_result(ToError to_error = {}) {
    auto outcome = wait();
    if (!outcome) return std::unexpected(std::invoke(to_error, std::move(outcome.error())));
    return std::move(*outcome);
  }

 private:
  std::future<T> future_;
};

template <class F>
auto spawn_blocking(BlockingPool& pool, F&& work) -> BlockingTask<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  using Work = std::decay_t<F>;
  // Not a packaged_task: that keeps the work, and all it captured, alive until
  // after the waiter has its value. Here the work is gone before the waiter
  // wakes, so a waiter may reuse at once whatever the work held. Work that
  // never runs drops its promise, which its waiter sees as a failure.
  struct Job {
    std::promise<T> promise;
    std::optional<Work> work;
  };
  auto job = std::make_shared<Job>();
  job->work.emplace(std::forward<F>(work));
  BlockingTask<T> result(job->promise.get_future());
  pool.submit([job] {
    try {
      if constexpr (std::is_void_v<T>) {
        std::invoke(*job->work);
        job->work.reset();
        job->promise.set_value();
      } else {
        T value = std::invoke(*job->work);
        job->work.reset();
        job->promise.set_value(std::forward<T>(value));
      }
    } catch (...) {
      job->work.reset();
      job->promise.set_exception(std::current_exception());
    }
  });
  return result;
}

template <class F>
auto spawn_blocking(F&& work) {
  return spawn_blocking(blocking_pool(), std::forward<F>(work));
}

}  // namespace launcher::inline runtime
