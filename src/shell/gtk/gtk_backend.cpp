/*
 * Implements the shell on GTK and WebKit. build opens the display, registers the page scheme
 * served from the embedded files, and wraps a GtkShellApp in a GtkApplication. run posts the setup
 * hook and enters gtk_main. GtkShellApp keeps its windows on the main thread and routes calls from
 * other threads through MainThreadQueue. It sends every event through PagePace, which runs the
 * delivery script in each open window. The process always ends through end_process, with no
 * teardown.
 */
#include "shell/gtk/gtk_backend.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>

#include "shell/gtk/gtk_handles.hpp"
#include "shell/gtk/main_thread_queue.hpp"
#include "shell/gtk/page_pace.hpp"
#include "shell/gtk/web_window.hpp"
#include "shell/page_channel.hpp"
#include "shell/url_opener_scope.hpp"
#include "support/try.hpp"

namespace launcher::inline shell {
namespace {

// _Exit skips destructors and atexit handlers, so the standard streams are flushed by hand first
// or their buffered output would be lost.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// Serves the embedded page files under the page's own scheme, each with its
// MIME type and the page's security policy.
class PageFiles {
 public:
  // The map's values point into context_.files. context_ is const, so those pointers stay valid
  // for the object's life.
  explicit PageFiles(AppContext context) : context_(std::move(context)) {
    for (const EmbeddedFile& file : context_.files) files_.emplace(file.path, &file);
  }

  // Static because WebKit calls it as a plain C callback; data is the PageFiles registered in
  // build.
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    try {
      static_cast<PageFiles*>(data)->answer(request);
    } catch (...) {
      // Called from C: the request stays unanswered rather than unwinding.
      std::fprintf(stderr, "a page file could not be served\n");
    }
  }

 private:
  void answer(WebKitURISchemeRequest* request) const {
    // The +3 skips the "://" after the scheme, leaving the origin's host part.
    const std::string_view host = kPageOrigin.substr(kPageScheme.size() + 3);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A request under the page scheme but for another host is answered as not found, just like an
    // unknown path.
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    const bool own_host = uri != nullptr && g_uri_get_host(uri) != nullptr &&
                          std::string_view(g_uri_get_host(uri)) == host;
    if (uri != nullptr) g_uri_unref(uri);
    // "/index.html" becomes "index.html". A missing or relative path becomes the empty name, which
    // matches only a file registered with an empty path.
    const std::string_view name = path != nullptr && path[0] == '/' ? path + 1 : "";
    const auto found = own_host ? files_.find(name) : files_.end();
    if (found == files_.end()) {
      GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not a page file",
                                  webkit_uri_scheme_request_get_uri(request)));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    const EmbeddedFile& file = *found->second;
    // The bytes live as long as the program; the stream only borrows them.
    GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_data(
        file.bytes.data(), static_cast<gssize>(file.bytes.size()), nullptr));
    // The full length is given up front, so WebKit knows the body's size before reading the
    // stream.
    GObjectRef<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(file.bytes.size())));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), file.mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                context_.content_security_policy.c_str());
    // no-store keeps WebKit from caching page files, so each load is served again from the
    // embedded bytes.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  const AppContext context_;
  std::map<std::string, const EmbeddedFile*, std::less<>> files_;
};

class GtkShellApp final : public App, public std::enable_shared_from_this<GtkShellApp> {
 public:
  // pace_ is declared last and so built last; its sink runs the script in every open window's
  // launcher page. The sink reads windows_, which is kept on the main thread only.
  GtkShellApp(std::vector<Service> services, AppContext context, InvokeHandler handler)
      : App(std::move(services), std::move(context.identifier)),
        handler_(std::move(handler)),
        token_(new_channel_token()),
        pace_({context.superseding_events.begin(), context.superseding_events.end()},
              [this](const std::string& script) {
                for (const auto& [label, window] : windows_) window->run_in_launcher_page(script);
              }) {}

  MainThreadQueue& queue() { return queue_; }

  // Always reports success; delivery problems inside the pace do not reach the caller.
  std::expected<void, std::string> emit(std::string_view event,
                                        const std::string& payload_json) override {
    // Through the pace even on the main thread, so that events keep the
    // order in which they were emitted.
    pace_.emit(event, event_delivery_script(event, payload_json));
    return {};
  }

  void exit(int code) override { end_process(code); }

  // Main thread only, with unique labels. The label is copied before `options` is moved into the
  // window. The host callbacks hold only a weak pointer, so a window that outlives the app does
  // nothing when called back.
  std::expected<void, std::string> create_window(WindowOptions options) override {
    if (!queue_.on_main_thread()) {
      return std::unexpected(std::string("windows are created on the main thread"));
    }
    if (windows_.contains(options.label)) {
      return std::unexpected(fmt::format("a window labelled {} already exists", options.label));
    }
    const std::string label = options.label;
    const std::weak_ptr<GtkShellApp> weak = weak_from_this();
    WebWindowHost host{.queue = &queue_,
                       .token = token_,
                       .before_reply =
                           [weak] {
                             // Whenever the window calls before_reply, the pace's held events are
                             // pushed out.
                             if (const auto app = weak.lock()) app->pace_.flush();
                           },
                       .dispatch =
                           [weak](Invocation& invocation) {
                             if (const auto app = weak.lock()) app->dispatch(invocation);
                           },
                       .on_destroyed =
                           [weak](const std::string& gone) {
                             if (const auto app = weak.lock()) app->window_destroyed(gone);
                           }};
    LAUNCHER_ASSIGN_OR_RETURN(auto window, WebWindow::create(std::move(options), std::move(host)));
    windows_.emplace(label, std::move(window));
    return {};
  }

  // On the main thread, an unknown label is an error. From another thread the action is posted and
  // success returns at once, and an unknown label is then silently ignored.
  std::expected<void, std::string> show_window(std::string_view label) override {
    return on_window(label, [](WebWindow& window) { window.show(); });
  }
  std::expected<void, std::string> minimize_window(std::string_view label) override {
    return on_window(label, [](WebWindow& window) { window.minimize(); });
  }
  std::expected<void, std::string> close_window(std::string_view label) override {
    return on_window(label, [](WebWindow& window) { window.close(); });
  }

 protected:
  // The address is vetted before any thread hop. Launching happens on the main thread, and a
  // caller on another thread blocks until the outcome is known.
  std::expected<void, std::string> do_open_url(std::string_view url) override {
    if (!url_opener_allows(url)) {
      return std::unexpected(fmt::format("the URL opener does not open {}", url));
    }
    return on_main_thread_and_wait<std::expected<void, std::string>>(
        [address = std::string(url)]() -> std::expected<void, std::string> {
          GError* raw = nullptr;
          if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &raw)) return {};
          const GErrorPtr error(raw);
          return std::unexpected(std::string(error ? error->message : "no program opens it"));
        });
  }

  std::expected<std::optional<std::filesystem::path>, std::string> do_pick_folder(
      std::string_view title, const std::optional<std::filesystem::path>& start_folder) override {
    // Waiting here would block the very loop that must show the dialog, so the main thread is
    // refused.
    if (queue_.on_main_thread()) {
      return std::unexpected(std::string("the folder dialog cannot wait on the main thread"));
    }
    using Answer = std::expected<std::optional<std::filesystem::path>, std::string>;
    auto answer = std::make_shared<std::promise<Answer>>();
    std::future<Answer> result = answer->get_future();
    queue_.post([answer, heading = std::string(title), start_folder]() mutable {
      open_folder_dialog(heading, start_folder, answer);
    });
    return result.get();
  }

 private:
  using FolderAnswer = std::expected<std::optional<std::filesystem::path>, std::string>;

  // The dialog has no parent window. The promise is kept in a heap cell that the closure's destroy
  // notifier frees. Cancelling or any response other than accept gives an empty optional. A chosen
  // folder without a local path is an error.
  static void open_folder_dialog(const std::string& title,
                                 const std::optional<std::filesystem::path>& start_folder,
                                 std::shared_ptr<std::promise<FolderAnswer>> answer) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    if (start_folder) {
      // Without a folder of its own the chooser opens on its recent files.
      const GObjectRef<GFile> folder(g_file_new_for_path(start_folder->c_str()));
      gtk_file_chooser_set_current_folder_file(GTK_FILE_CHOOSER(dialog), folder.get(), nullptr);
    }
    auto* pending = new std::shared_ptr<std::promise<FolderAnswer>>(std::move(answer));
    g_signal_connect_data(
        dialog, "response",
        reinterpret_cast<GCallback>(+[](GtkNativeDialog* native, gint response, gpointer data) {
          auto* promise = static_cast<std::shared_ptr<std::promise<FolderAnswer>>*>(data);
          // Starts as "cancelled", which is the answer for every response except accept.
          FolderAnswer result = std::optional<std::filesystem::path>();
          try {
            if (response == GTK_RESPONSE_ACCEPT) {
              GObjectRef<GFile> file(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native)));
              const GCharPtr path(file ? g_file_get_path(file.get()) : nullptr);
              if (path) {
                result = std::optional<std::filesystem::path>(std::filesystem::path(path.get()));
              } else {
                result = std::unexpected(std::string("the chosen folder is not a local folder"));
              }
            }
          } catch (const std::exception& error) {
            result = std::unexpected(std::string(error.what()));
          }
          (*promise)->set_value(std::move(result));
          // Drops the reference from gtk_file_chooser_native_new. This frees the dialog, which
          // disconnects the handler and so frees the promise cell.
          g_object_unref(native);
        }),
        pending,
        +[](gpointer data, GClosure*) {
          delete static_cast<std::shared_ptr<std::promise<FolderAnswer>>*>(data);
        },
        G_CONNECT_DEFAULT);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  // Running inline on the main thread avoids posting work to the loop and then blocking that same
  // loop while waiting for it.
  template <class Result>
  Result on_main_thread_and_wait(std::function<Result()> work) {
    if (queue_.on_main_thread()) return work();
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> result = promise->get_future();
    queue_.post([promise, work = std::move(work)] { promise->set_value(work()); });
    return result.get();
  }

  std::expected<void, std::string> on_window(std::string_view label,
                                             std::function<void(WebWindow&)> action) {
    if (queue_.on_main_thread()) {
      const auto it = windows_.find(label);
      if (it == windows_.end()) return std::unexpected(fmt::format("window {} not found", label));
      action(*it->second);
      return {};
    }
    queue_.post([this, label = std::string(label), action = std::move(action)] {
      if (const auto it = windows_.find(label); it != windows_.end()) action(*it->second);
    });
    return {};
  }

  // With no handler, or a handler that declines the name, the page's call is rejected with the
  // not-found error.
  void dispatch(Invocation& invocation) {
    if (!handler_ || !handler_(shared_from_this(), invocation)) {
      invocation.responder->reject(unknown_command_error(invocation.command));
    }
  }

  // The window is released from the map but deleted on a later loop turn, because its own signal
  // handler is still running. Closing the last window ends the process with code 0 through
  // end_process.
  void window_destroyed(const std::string& label) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // The window object is still on the stack of its own signal handler.
    WebWindow* gone = it->second.release();
    windows_.erase(it);
    queue_.post([gone] { delete gone; });
    // With the last window gone the event loop is over.
    if (windows_.empty()) exit(0);
  }

  const InvokeHandler handler_;
  const std::string token_;
  MainThreadQueue queue_;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;  // main thread only
  PagePace pace_;
};

// Holds the builder so the setup hook can run after the event loop starts.
class GtkApplication final : public Application {
 public:
  GtkApplication(AppBuilder builder, std::shared_ptr<GtkShellApp> app)
      : builder_(std::move(builder)), app_(std::move(app)) {}

  [[noreturn]] void run() override {
    // The start-up hook runs once the loop has started, before any window.
    app_->queue().post([this] {
      if (!builder_.setup) return;
      std::expected<void, std::string> done;
      try {
        done = builder_.setup(app_);
      } catch (const std::exception& error) {
        done = std::unexpected(std::string(error.what()));
      }
      if (!done) {
        std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
        // Both a returned error and a thrown exception end the process with code 101.
        end_process(101);
      }
    });
    gtk_main();
    // Reached only if gtk_main returns on its own; the process then exits with 0.
    end_process(0);
  }

 private:
  AppBuilder builder_;
  std::shared_ptr<GtkShellApp> app_;
};

}  // namespace

std::expected<std::unique_ptr<Application>, std::string> GtkBackend::build(AppBuilder builder,
                                                                           AppContext context) {
  // Fails when GTK cannot open a display.
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("the display cannot be opened"));
  }
  WebKitWebContext* web = webkit_web_context_get_default();
  const std::string scheme(kPageScheme);
  // Never freed: the web context keeps calling it for as long as the program runs.
  auto* files = new PageFiles(context);
  // No destroy notifier is given, matching the PageFiles that is never freed.
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), &PageFiles::serve, files, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(web), scheme.c_str());

  // services and invoke_handler are copied out because the builder itself is moved into the
  // GtkApplication next.
  auto app =
      std::make_shared<GtkShellApp>(builder.services, std::move(context), builder.invoke_handler);
  return std::make_unique<GtkApplication>(std::move(builder), std::move(app));
}

}  // namespace launcher::inline shell
