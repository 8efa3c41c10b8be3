#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/app.hpp"

namespace launcher::inline shell {

// A shell without a window or a page, for tests and the driver. Windows are
// records; a created window's page "loads" at once; events go to a callback.
struct HeadlessOptions {
  // Called on the emitting thread, in emission order.
  std::function<void(std::string_view event, const std::string& payload)> on_event;
  // Called on the main thread once the start-up hook has succeeded.
  std::function<void(class HeadlessLoop& loop)> on_started;
  // Called on the main thread right before the process exits with `code`.
  std::function<void(int code)> before_exit;
};

class HeadlessApp final : public App {
 public:
  struct WindowRecord {
    WindowOptions options;
    bool visible = false;
    bool minimized = false;
  };

  HeadlessApp(std::vector<Service> services, std::string identifier, HeadlessOptions options);

  [[nodiscard]] std::expected<void, std::string> emit(std::string_view event,
                                                      const std::string& payload_json) override;
  void exit(int code) override;
  [[nodiscard]] std::expected<void, std::string> create_window(WindowOptions options) override;
  [[nodiscard]] std::expected<void, std::string> show_window(std::string_view label) override;
  [[nodiscard]] std::expected<void, std::string> minimize_window(std::string_view label) override;
  [[nodiscard]] std::expected<void, std::string> close_window(std::string_view label) override;

  // The answer the next folder dialog gives (nothing: cancelled). Dialogs
  // without a queued answer are cancelled.
  void queue_folder_answer(std::optional<std::filesystem::path> folder);
  std::optional<WindowRecord> window(std::string_view label) const;
  std::optional<int> requested_exit() const;

  // Where work for the main thread goes; without a loop it runs at once.
  void set_main_thread_poster(std::function<void(std::function<void()>)> poster);
  void set_exit_handler(std::function<void(int)> handler);

 protected:
  [[nodiscard]] std::expected<void, std::string> do_open_url(std::string_view url) override;
  [[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> do_pick_folder(
      std::string_view title, const std::optional<std::filesystem::path>& start_folder) override;

 private:
  void post(std::function<void()> work);

  const HeadlessOptions options_;
  mutable std::mutex mutex_;
  std::mutex emit_mutex_;
  std::map<std::string, WindowRecord, std::less<>> windows_;
  std::deque<std::optional<std::filesystem::path>> folder_answers_;
  std::optional<int> exit_code_;
  std::function<void(std::function<void()>)> poster_;
  std::function<void(int)> exit_handler_;
};

// The main-thread loop of a running headless application.
class HeadlessLoop {
 public:
  // Delivers a page command to the program's handler on the main thread;
  // `deliver` receives the reply (from whichever thread answers).
  void invoke(std::string command, nlohmann::json args, Responder::Deliver deliver);
  // Runs `work` on the main thread.
  void post(std::function<void()> work);
  HeadlessApp& app() { return *app_; }

 private:
  friend class HeadlessApplication;
  HeadlessLoop(std::shared_ptr<HeadlessApp> app, InvokeHandler handler);

  // False once the loop has ended: the work is then dropped.
  bool try_post(std::function<void()> work);
  void run_until_exit();
  void request_exit(int code);

  std::shared_ptr<HeadlessApp> app_;
  InvokeHandler handler_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
  bool ended_ = false;  // the loop has returned; nothing posted runs any more
};

class HeadlessBackend final : public Backend {
 public:
  explicit HeadlessBackend(HeadlessOptions options = {});
  [[nodiscard]] std::expected<std::unique_ptr<Application>, std::string> build(
      AppBuilder builder, AppContext context) override;

 private:
  HeadlessOptions options_;
};

}  // namespace launcher::inline shell
