#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/invocation.hpp"
#include "shell/window.hpp"

namespace launcher::inline shell {

// Services a program registers with the shell before it is built.
enum class Service { url_opener, folder_dialog };

// The shell's typed registry of shared objects: one object per type.
class ManagedState {
 public:
  // False when an object of this type is registered already (it stays).
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    const std::lock_guard lock(mutex_);
    return objects_.emplace(std::type_index(typeid(T)), std::move(object)).second;
  }

  // The registered object of type T, or null.
  template <class T>
  std::shared_ptr<T> get() const {
    const std::lock_guard lock(mutex_);
    const auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

// The running application as the launcher sees it. Every method may be called
// from any thread unless it says otherwise.
class App {
 public:
  explicit App(std::vector<Service> services, std::string identifier);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  virtual ~App() = default;

  const std::string& identifier() const { return identifier_; }
  ManagedState& managed_state() { return managed_state_; }

  // Sends an event with a JSON payload to every listener of the page. Events
  // reach the page in the order they were sent.
  [[nodiscard]] virtual std::expected<void, std::string> emit(std::string_view event,
                                                              const std::string& payload_json) = 0;

  // Ends the event loop; the process exits with `code` at once.
  virtual void exit(int code) = 0;

  // Main thread only (the start-up hook).
  [[nodiscard]] virtual std::expected<void, std::string> create_window(WindowOptions options) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> show_window(std::string_view label) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> minimize_window(
      std::string_view label) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> close_window(std::string_view label) = 0;

  // The per-user application data folder joined with the identifier. It is
  // not created.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> app_data_dir() const;

  // Opens an address with the user's default program (the URL-opener service).
  [[nodiscard]] std::expected<void, std::string> open_url(std::string_view url);

  // Shows the native folder picker with `title`, open on `start_folder` when
  // one is given, and waits for the player's answer: the chosen folder, or
  // nothing when cancelled. Blocks; never call it on the main thread (the
  // folder-dialog service).
  [[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> pick_folder(
      std::string_view title, const std::optional<std::filesystem::path>& start_folder);

 protected:
  [[nodiscard]] virtual std::expected<void, std::string> do_open_url(std::string_view url) = 0;
  [[nodiscard]] virtual std::expected<std::optional<std::filesystem::path>, std::string>
  do_pick_folder(std::string_view title,
                 const std::optional<std::filesystem::path>& start_folder) = 0;

 private:
  bool has_service(Service service) const;

  const std::vector<Service> services_;
  const std::string identifier_;
  ManagedState managed_state_;
};

using AppHandle = std::shared_ptr<App>;

// Answers a page command. False when the name is not a command of the
// program; the shell then rejects the call with its not-found error.
using InvokeHandler = std::function<bool(const AppHandle& app, Invocation& invocation)>;

// Runs once on the main thread when the event loop first starts, before any
// window exists. An error stops the program.
using SetupHook = std::function<std::expected<void, std::string>(const AppHandle& app)>;

// What a program hands to the shell to be built.
struct AppBuilder {
  std::vector<Service> services;  // in registration order
  InvokeHandler invoke_handler;
  SetupHook setup;

  AppBuilder& service(Service s) {
    services.push_back(s);
    return *this;
  }
};

// The description of the application compiled into the program.
struct EmbeddedFile {
  std::string path;  // relative to the page's root, e.g. "index.html"
  std::string mime_type;
  std::string_view bytes;
};

struct AppContext {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::string content_security_policy;
  std::vector<EmbeddedFile> files;
  // Events whose payload replaces the one before, such as a whole-state
  // snapshot: a window may leave out one that a newer has overtaken.
  std::vector<std::string> superseding_events;
};

class Application {
 public:
  virtual ~Application() = default;
  // Runs the event loop on the main thread. When the loop ends the process
  // exits with the code that ended it; nothing else runs.
  [[noreturn]] virtual void run() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  [[nodiscard]] virtual std::expected<std::unique_ptr<Application>, std::string> build(
      AppBuilder builder, AppContext context) = 0;
};

}  // namespace launcher::inline shell
