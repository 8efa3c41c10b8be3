#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/gtk/gtk_handles.hpp"
#include "shell/gtk/main_thread_queue.hpp"
#include "shell/invocation.hpp"
#include "shell/window.hpp"

namespace launcher::inline shell {

// What a window needs from the application around it.
struct WebWindowHost {
  MainThreadQueue* queue = nullptr;
  std::string token;  // the command channel's secret, see page_channel.hpp
  // Runs on the main thread just before a reply goes to the page.
  std::function<void()> before_reply;
  // Runs a page command; the invocation's responder carries the reply.
  std::function<void(Invocation& invocation)> dispatch;
  // Called on the main thread when the window has been destroyed.
  std::function<void(const std::string& label)> on_destroyed;
};

// One top-level window with its web view. Main thread only.
class WebWindow {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<WebWindow>, std::string> create(
      WindowOptions options, WebWindowHost host);
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;
  ~WebWindow();

  void show();
  void minimize();
  void close();
  // Runs `script` in the page, but only while the page is the launcher's own.
  void run_in_launcher_page(const std::string& script);
  GtkWidget* widget() const { return window_; }

 private:
  WebWindow(WindowOptions options, WebWindowHost host);

  struct Press {
    bool held = false;
    int button = 0;
    int x_root = 0;
    int y_root = 0;
    guint32 time = 0;
  };

  // Signal handlers (C callbacks; nothing unwinds through them).
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri,
                                 GError* error, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_button(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);

  // The steps of create, in their order.
  [[nodiscard]] std::expected<GObjectRef<WebKitUserContentManager>, std::string>
  make_page_channel();
  void make_window();
  void make_view(WebKitUserContentManager* content);
  void connect_signals();
  void load_page_once_trusted();

  // The three kinds of policy decision on_decide_policy hands on; TRUE when
  // the decision was taken here.
  gboolean decide_response(WebKitPolicyDecision* decision);
  gboolean decide_navigation(WebKitPolicyDecision* decision);
  gboolean decide_new_window(WebKitWebView* view, WebKitPolicyDecision* decision) const;

  // The window's navigation policy on an address of the top document.
  bool allow_top_navigation(const char* uri) const;
  // Judges a navigation of the top document once per load: a load already
  // refused is only turned away again, never handed to the browser twice.
  bool allow_top_load(const char* uri);
  // True when a navigation action is known to be a redirect of the top document.
  bool is_top_redirect(WebKitNavigationAction* action) const;
  gboolean receive(JSCValue* value, WebKitScriptMessageReply* reply);
  void handle_message(const char* text, std::function<void(bool, std::string)> reply);
  void begin_move();

  const WindowOptions options_;
  WebWindowHost host_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  Press press_;
  std::string committed_uri_;  // of the document the window shows
  // From the start of a load of the top document until it commits or fails.
  bool top_load_pending_ = false;
  bool top_load_refused_ = false;  // the pending load was refused (and handed over)
  // The address the policy gave to the browser since the last load started.
  std::string handed_over_;
};

}  // namespace launcher::inline shell
