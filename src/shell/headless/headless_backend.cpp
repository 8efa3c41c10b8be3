/*
 * Runs the shell without a window or web view. HeadlessApp keeps each window as a record in a map
 * keyed by label, answers folder dialogs from a queue of prepared answers, and passes page-load
 * callbacks to a main-thread poster. HeadlessApplication::run builds a HeadlessLoop, points the
 * app's poster and exit handler at it, runs the start-up hook and then the loop, and ends the
 * process with the first exit code requested. The loop is a queue guarded by a mutex and woken by
 * a condition variable. Its invoke wraps each command in an Invocation for window "main" and runs
 * the program's handler on the loop's thread.
 */
#include "shell/headless/headless_backend.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace launcher::inline shell {
namespace {

// Shared error for every label lookup that misses, e.g. "window settings not found".
std::unexpected<std::string> no_window(std::string_view label) {
  return std::unexpected(fmt::format("window {} not found", label));
}

}  // namespace

HeadlessApp::HeadlessApp(std::vector<Service> services, std::string identifier,
                         HeadlessOptions options)
    : App(std::move(services), std::move(identifier)), options_(std::move(options)) {}

std::expected<void, std::string> HeadlessApp::emit(std::string_view event,
                                                   const std::string& payload_json) {
  // This is a lock of its own, not mutex_, so on_event calls are serialised in emission order
  // while the callback can still call show_window or other methods that take mutex_.
  const std::lock_guard lock(emit_mutex_);
  if (options_.on_event) options_.on_event(event, payload_json);
  return {};
}

void HeadlessApp::exit(int code) {
  std::function<void(int)> handler;
  {
    const std::lock_guard lock(mutex_);
    // The first code wins: exit(3) followed by exit(0) leaves requested_exit() at 3. The handler
    // is still called for every request, with that call's code.
    if (!exit_code_) exit_code_ = code;
    handler = exit_handler_;
  }
  // Called after the lock is released, because the handler may call back into this app.
  if (handler) handler(code);
}

std::expected<void, std::string> HeadlessApp::create_window(WindowOptions options) {
  // Copied so that the callback can run after the lock is released.
  PageLoadHandler on_page_load = options.on_page_load;
  {
    const std::lock_guard lock(mutex_);
    // A duplicate label is refused and the existing record stays as it was.
    if (windows_.contains(options.label)) {
      return std::unexpected(fmt::format("a window labelled {} already exists", options.label));
    }
    WindowRecord record{.options = options, .visible = options.visible};
    windows_.emplace(options.label, std::move(record));
  }
  // Before run() has set a poster, post runs the work inline, so both events fire before
  // create_window returns.
  if (on_page_load) {
    // The page has nothing to fetch, so it finishes loading right away.
    post([on_page_load] {
      on_page_load(PageLoadEvent::started);
      on_page_load(PageLoadEvent::finished);
    });
  }
  return {};
}

std::expected<void, std::string> HeadlessApp::show_window(std::string_view label) {
  const std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return no_window(label);
  // Showing also clears minimized. Minimizing, below, leaves visible untouched.
  it->second.visible = true;
  it->second.minimized = false;
  return {};
}

std::expected<void, std::string> HeadlessApp::minimize_window(std::string_view label) {
  const std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return no_window(label);
  it->second.minimized = true;
  return {};
}

std::expected<void, std::string> HeadlessApp::close_window(std::string_view label) {
  bool last_window_closed = false;
  {
    const std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return no_window(label);
    windows_.erase(it);
    last_window_closed = windows_.empty();
  }
  // As with a real window: closing the last one ends the event loop.
  if (last_window_closed) exit(0);
  return {};
}

void HeadlessApp::queue_folder_answer(std::optional<std::filesystem::path> folder) {
  const std::lock_guard lock(mutex_);
  folder_answers_.push_back(std::move(folder));
}

std::optional<HeadlessApp::WindowRecord> HeadlessApp::window(std::string_view label) const {
  const std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  // A copy is returned, so the caller holds a snapshot that later calls do not change.
  return it->second;
}

std::optional<int> HeadlessApp::requested_exit() const {
  const std::lock_guard lock(mutex_);
  return exit_code_;
}

void HeadlessApp::set_main_thread_poster(std::function<void(std::function<void()>)> poster) {
  const std::lock_guard lock(mutex_);
  poster_ = std::move(poster);
}

void HeadlessApp::set_exit_handler(std::function<void(int)> handler) {
  const std::lock_guard lock(mutex_);
  exit_handler_ = std::move(handler);
}

std::expected<void, std::string> HeadlessApp::do_open_url(std::string_view url) {
  // Nothing to open an address with; the caller ignores the outcome anyway.
  return std::unexpected(fmt::format("no program to open {}", url));
}

std::expected<std::optional<std::filesystem::path>, std::string> HeadlessApp::do_pick_folder(
    std::string_view /*title*/, const std::optional<std::filesystem::path>& /*start_folder*/) {
  const std::lock_guard lock(mutex_);
  // With the queue empty, the dialog counts as cancelled and is not an error. Queued answers are
  // handed out first in, first out.
  if (folder_answers_.empty()) return std::nullopt;
  std::optional<std::filesystem::path> answer = std::move(folder_answers_.front());
  folder_answers_.pop_front();
  return answer;
}

void HeadlessApp::post(std::function<void()> work) {
  std::function<void(std::function<void()>)> poster;
  {
    const std::lock_guard lock(mutex_);
    // The poster is copied under the lock and called outside it, so the poster can post again or
    // take mutex_.
    poster = poster_;
  }
  if (poster) {
    poster(std::move(work));
  } else {
    work();
  }
}

HeadlessLoop::HeadlessLoop(std::shared_ptr<HeadlessApp> app, InvokeHandler handler)
    : app_(std::move(app)), handler_(std::move(handler)) {}

void HeadlessLoop::invoke(std::string command, nlohmann::json args, Responder::Deliver deliver) {
  // Shared between the posted work and the fallback below. If the handler lets go of it
  // unanswered, the Responder's destructor rejects the call.
  auto responder = std::make_shared<Responder>(std::move(deliver));
  const bool posted =
      try_post([this, command = std::move(command), args = std::move(args), responder]() mutable {
        Invocation invocation{.command = std::move(command),
                              .args = std::move(args),
                              .window = "main",
                              .responder = std::move(responder)};
        const AppHandle handle = app_;
        // A missing handler, or one that returns false for the command, gives the page the
        // "command … not found" error.
        if (!handler_ || !handler_(handle, invocation)) {
          invocation.responder->reject(unknown_command_error(invocation.command));
        }
      });
  // Nothing runs on the main thread any more; the call must still settle.
  if (!posted) responder->reject("the launcher is closing");
}

bool HeadlessLoop::try_post(std::function<void()> work) {
  {
    const std::lock_guard lock(mutex_);
    // ended_ is read under the same lock that run_until_exit sets it under. Work accepted here is
    // therefore always in the queue before the loop can see the queue empty and end.
    if (ended_) return false;
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
  return true;
}

void HeadlessLoop::post(std::function<void()> work) {
  (void)try_post(std::move(work));
}

void HeadlessLoop::request_exit(int code) {
  {
    const std::lock_guard lock(mutex_);
    // Only the first code is kept. Work already queued is not discarded.
    if (!exit_code_) exit_code_ = code;
  }
  wake_.notify_one();
}

void HeadlessLoop::run_until_exit() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // After an exit request, a queue of [a, b] still runs a and then b. The loop ends only when it
    // finds the queue empty under the lock.
    wake_.wait(lock, [this] { return exit_code_.has_value() || !queue_.empty(); });
    // Work handed over before the exit request still runs, so that every
    // command the driver already sent gets its answer.
    if (exit_code_ && queue_.empty()) {
      ended_ = true;
      return;
    }
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    // Work runs without the lock, so it can post more work or request exit.
    lock.unlock();
    work();
    // The work's captures, such as a Responder, are destroyed here while the lock is still
    // released. A destructor that posts work would otherwise block on mutex_.
    work = nullptr;
    lock.lock();
  }
}

class HeadlessApplication final : public Application {
 public:
  HeadlessApplication(AppBuilder builder, AppContext context, HeadlessOptions options)
      : builder_(std::move(builder)), options_(options) {
    app_ = std::make_shared<HeadlessApp>(builder_.services, std::move(context.identifier),
                                         std::move(options));
  }

  [[noreturn]] void run() override {
    // Never destroyed: work still running when the process exits is abandoned.
    auto* loop = new HeadlessLoop(app_, builder_.invoke_handler);
    app_->set_main_thread_poster(
        [loop](std::function<void()> work) { loop->post(std::move(work)); });
    app_->set_exit_handler([loop](int code) { loop->request_exit(code); });

    if (builder_.setup) {
      if (auto done = builder_.setup(app_); !done) {
        std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
        std::fflush(stderr);
        // A failed start-up hook ends the process with 101. Neither the loop nor before_exit runs.
        std::_Exit(101);
      }
    }
    if (options_.on_started) options_.on_started(*loop);
    loop->run_until_exit();
    const int code = app_->requested_exit().value_or(0);
    if (options_.before_exit) options_.before_exit(code);
    // std::_Exit runs no static destructors and does not flush stdio, so the streams are flushed
    // here.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
  }

 private:
  AppBuilder builder_;
  HeadlessOptions options_;
  std::shared_ptr<HeadlessApp> app_;
};

HeadlessBackend::HeadlessBackend(HeadlessOptions options) : options_(std::move(options)) {}

std::expected<std::unique_ptr<Application>, std::string> HeadlessBackend::build(
    AppBuilder builder, AppContext context) {
  // Each application gets its own copy of the backend's options.
  return std::make_unique<HeadlessApplication>(std::move(builder), std::move(context), options_);
}

}  // namespace launcher::inline shell
