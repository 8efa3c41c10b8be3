#include "shell/gtk/web_window.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>

#include "shell/gtk/extra_authority_trust.hpp"
#include "shell/gtk/gtk_handles.hpp"
#include "shell/page_channel.hpp"
#include "support/try.hpp"
#include "support/url.hpp"

namespace launcher::inline shell {
namespace {

constexpr const char* kChannelName = "launcher";

template <class Handler>
void connect(gpointer instance, const char* signal, Handler handler, gpointer data) {
  g_signal_connect(instance, signal, reinterpret_cast<GCallback>(handler), data);
}

// GLib calls these handlers from C; nothing may unwind into it.
template <class Body, class Result>
Result without_exceptions(Body&& body, Result fallback) noexcept {
  try {
    return body();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "window event handler failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "window event handler failed\n");
  }
  return fallback;
}

// Nothing light may show before the page paints: the window takes the
// screen's visual with an alpha channel, the theme paints nothing of it, and
// the web view's own background is clear. A compositing screen shows what
// lies behind; any other shows black, the darkest the page can start from.
void make_transparent(GtkWidget* window, WebKitWebView* view) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen); visual != nullptr) {
    gtk_widget_set_visual(window, visual);
  }
  gtk_widget_set_app_paintable(window, TRUE);
  GObjectRef<GtkCssProvider> style(gtk_css_provider_new());
  (void)gtk_css_provider_load_from_data(style.get(), "* { background: transparent; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                 GTK_STYLE_PROVIDER(style.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(view)),
                                 GTK_STYLE_PROVIDER(style.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
  webkit_web_view_set_background_color(view, &clear);
}

// What the X server itself fills the window with when it is mapped, before
// any of ours has drawn: clear, not the default background.
void clear_background(GtkWidget* window) {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface == nullptr) return;
  const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(surface, &clear);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

bool is_http_scheme(std::string_view url) {
  const auto scheme = written_url_scheme(url);
  return scheme && (*scheme == "http" || *scheme == "https");
}

}  // namespace

WebWindow::WebWindow(WindowOptions options, WebWindowHost host)
    : options_(std::move(options)), host_(std::move(host)) {}

WebWindow::~WebWindow() = default;

std::expected<std::unique_ptr<WebWindow>, std::string> WebWindow::create(WindowOptions options,
                                                                         WebWindowHost host) {
  std::unique_ptr<WebWindow> self(new WebWindow(std::move(options), std::move(host)));
  LAUNCHER_ASSIGN_OR_RETURN(const auto content, self->make_page_channel());
  self->make_window();
  self->make_view(content.get());
  self->connect_signals();
  gtk_widget_realize(self->window_);
  if (self->options_.transparent) clear_background(self->window_);
  if (self->options_.visible) gtk_widget_show(self->window_);
  self->load_page_once_trusted();
  return self;
}

std::expected<GObjectRef<WebKitUserContentManager>, std::string> WebWindow::make_page_channel() {
  // The shell's script goes into the top frame only; it stays silent in any
  // document that is not the launcher's page.
  GObjectRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string script_source = page_shell_script(host_.token);
  WebKitUserScript* script =
      webkit_user_script_new(script_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content.get(), kChannelName, nullptr)) {
    return std::unexpected(std::string("the page's command channel could not be set up"));
  }
  connect(content.get(), "script-message-with-reply-received::launcher",
          &WebWindow::on_script_message, this);
  return content;
}

void WebWindow::make_window() {
  const WindowOptions& o = options_;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), o.width, o.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), o.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window_), o.decorations ? TRUE : FALSE);
  if (o.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
}

void WebWindow::make_view(WebKitUserContentManager* content) {
  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  GtkWidget* view_widget = GTK_WIDGET(view_);
  gtk_widget_set_size_request(view_widget, options_.width, options_.height);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (options_.transparent) make_transparent(window_, view_);
  gtk_container_add(GTK_CONTAINER(window_), view_widget);
  gtk_widget_show(view_widget);
}

void WebWindow::connect_signals() {
  GtkWidget* view_widget = GTK_WIDGET(view_);
  connect(view_, "load-changed", &WebWindow::on_load_changed, this);
  connect(view_, "decide-policy", &WebWindow::on_decide_policy, this);
  connect(view_, "load-failed", &WebWindow::on_load_failed, this);
  connect(view_widget, "button-press-event", &WebWindow::on_button, this);
  connect(view_widget, "button-release-event", &WebWindow::on_button, this);
  connect(window_, "window-state-event", &WebWindow::on_window_state, this);
  connect(window_, "destroy", &WebWindow::on_destroy, this);
}

void WebWindow::load_page_once_trusted() {
  // The page asks for the web host's pages as soon as it runs, so a build's
  // extra authority is in place first.
  const std::shared_ptr<WebKitWebView> view(WEBKIT_WEB_VIEW(g_object_ref(view_)), GObjectUnref{});
  trust_extra_authorities(webkit_web_view_get_context(view_), options_.extra_authorities,
                          options_.trusted_origins, [view, page = options_.page] {
                            // A window closed meanwhile has let go of its view.
                            if (gtk_widget_get_parent(GTK_WIDGET(view.get())) == nullptr) return;
                            const std::string address = fmt::format("{}/{}", kPageOrigin, page);
                            webkit_web_view_load_uri(view.get(), address.c_str());
                          });
}

void WebWindow::show() {
  if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
}

void WebWindow::minimize() {
  if (window_ != nullptr) gtk_window_iconify(GTK_WINDOW(window_));
}

void WebWindow::close() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void WebWindow::run_in_launcher_page(const std::string& script) {
  if (view_ == nullptr || !is_launcher_page_uri(committed_uri_)) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool WebWindow::allow_top_navigation(const char* uri) const {
  if (uri == nullptr || !options_.on_navigation) return true;
  return options_.on_navigation(uri);
}

bool WebWindow::allow_top_load(const char* uri) {
  if (top_load_refused_) return false;
  if (uri != nullptr && handed_over_ == uri) return false;
  if (allow_top_navigation(uri)) return true;
  top_load_refused_ = true;
  handed_over_ = uri != nullptr ? uri : "";
  return false;
}

bool WebWindow::is_top_redirect(WebKitNavigationAction* action) const {
  // WebKitGTK asks the same question for the top document and for frames and
  // does not say which one navigates (its frame name is only the name of a
  // window still to be made; even a link aimed at "_top" has none). A
  // redirect while a load of the top document is on its way belongs to that
  // load. LOAD_REDIRECTED would be too late: it comes only once the
  // redirected request has been let go. A frame of the page still shown
  // that redirects in that same moment is judged as if it were the top
  // document (refused, it opens in the browser and the frame stays empty):
  // a rare case, on a page the user is leaving.
  return webkit_navigation_action_is_redirect(action) && top_load_pending_;
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  without_exceptions(
      [&] {
        switch (event) {
          case WEBKIT_LOAD_STARTED:
            self->top_load_pending_ = true;
            self->top_load_refused_ = false;
            self->handed_over_.clear();
            if (self->options_.on_page_load) self->options_.on_page_load(PageLoadEvent::started);
            break;
          case WEBKIT_LOAD_REDIRECTED:
            // Judged already, as the redirect's navigation action.
            break;
          case WEBKIT_LOAD_COMMITTED: {
            self->top_load_pending_ = false;
            const char* uri = webkit_web_view_get_uri(view);
            self->committed_uri_ = uri != nullptr ? uri : "";
            break;
          }
          case WEBKIT_LOAD_FINISHED:
            self->top_load_pending_ = false;
            self->top_load_refused_ = false;
            if (self->options_.on_page_load) self->options_.on_page_load(PageLoadEvent::finished);
            break;
        }
        return true;
      },
      false);
}

gboolean WebWindow::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  return without_exceptions(
      [&]() -> gboolean {
        switch (type) {
          case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return self->decide_response(decision);
          case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            return self->decide_navigation(decision);
          case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            return self->decide_new_window(view, decision);
          default:
            return FALSE;
        }
      },
      FALSE);
}

gboolean WebWindow::decide_response(WebKitPolicyDecision* decision) {
  // The first request of a load of the top document cannot be told from a
  // frame's before it is sent (see is_top_redirect); it is judged here, where
  // WebKitGTK first names the top document: the server has answered, but
  // nothing of the answer replaces the page.
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
  if (allow_top_load(webkit_uri_request_get_uri(request))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean WebWindow::decide_navigation(WebKitPolicyDecision* decision) {
  // A redirect of the top document is judged before its request is sent, so
  // that a refused server never hears of it.
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (!is_top_redirect(action)) return FALSE;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (allow_top_load(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean WebWindow::decide_new_window(WebKitWebView* view, WebKitPolicyDecision* decision) const {
  // There is one window: a request for another goes through the same policy,
  // and an address the policy keeps opens in this one.
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  webkit_policy_decision_ignore(decision);
  if (target == nullptr) return TRUE;
  const std::string uri = target;
  if (allow_top_navigation(uri.c_str()) && is_http_scheme(uri)) {
    webkit_web_view_load_uri(view, uri.c_str());
  }
  return TRUE;
}

gboolean WebWindow::on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/,
                                   gchar* failing_uri, GError* error, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  const bool refused = self->top_load_refused_;
  self->top_load_pending_ = false;
  self->top_load_refused_ = false;
  return without_exceptions(
      [&]() -> gboolean {
        // Refused and handed over already.
        if (refused) return TRUE;
        // A load that was stopped or refused has nothing to show.
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
            g_error_matches(error, WEBKIT_POLICY_ERROR,
                            WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
          return TRUE;
        }
        // An address of the launcher's own that is not a page file, or a
        // refused address that never answered (so the policy had no response
        // to judge): the launcher's page stays, no error page replaces it.
        // One the policy handed over already in this load, whatever WebKit
        // reports about it afterwards and in whichever order, is not handed
        // over again.
        if (failing_uri == nullptr || is_launcher_page_uri(failing_uri)) return TRUE;
        if (self->handed_over_ == failing_uri) return TRUE;
        return self->allow_top_navigation(failing_uri) ? FALSE : TRUE;
      },
      FALSE);
}

gboolean WebWindow::on_script_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  return without_exceptions([&]() -> gboolean { return self->receive(value, reply); }, FALSE);
}

gboolean WebWindow::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  const std::shared_ptr<WebKitScriptMessageReply> held_reply(webkit_script_message_reply_ref(reply),
                                                             webkit_script_message_reply_unref);
  const std::shared_ptr<JSCContext> context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                                            g_object_unref);
  MainThreadQueue* queue = host_.queue;
  // Replies travel through the main-thread queue, behind every event emitted
  // before them, whichever thread answers; one that the pace still holds goes
  // first.
  auto send = [queue, held_reply, context, before = host_.before_reply](bool ok, std::string text) {
    queue->post([held_reply, context, before, envelope = channel_reply(ok, text)] {
      if (before) before();
      GObjectRef<JSCValue> result(jsc_value_new_string(context.get(), envelope.c_str()));
      webkit_script_message_reply_return_value(held_reply.get(), result.get());
    });
  };
  if (!jsc_value_is_string(value)) {
    send(false, std::string(kForeignSenderError));
    return TRUE;
  }
  const GCharPtr text(jsc_value_to_string(value));
  handle_message(text.get(), std::move(send));
  return TRUE;
}

void WebWindow::handle_message(const char* text, std::function<void(bool, std::string)> reply) {
  // The committed address: while another load is only on its way, the
  // launcher's page is still the one that speaks.
  auto message = read_channel_message(
      text, ChannelSender{.token = host_.token, .top_uri = committed_uri_}, host_.token);
  if (!message) {
    reply(false, message.error());
    return;
  }
  if (message->kind == ChannelMessage::Kind::drag) {
    begin_move();
    reply(true, "null");
    return;
  }
  Invocation invocation{.command = std::move(message->command),
                        .args = std::move(message->args),
                        .window = options_.label,
                        .responder = std::make_shared<Responder>(std::move(reply))};
  host_.dispatch(invocation);
}

void WebWindow::begin_move() {
  // The page reports the press after the fact; the move starts only while
  // that press is still held.
  if (!press_.held || window_ == nullptr) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), press_.button, press_.x_root, press_.y_root,
                             press_.time);
  press_.held = false;
}

gboolean WebWindow::on_button(GtkWidget* /*widget*/, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (event == nullptr) return FALSE;
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (event->type == GDK_BUTTON_PRESS) {
    self->press_ = Press{.held = true,
                         .button = static_cast<int>(event->button),
                         .x_root = static_cast<int>(std::lround(event->x_root)),
                         .y_root = static_cast<int>(std::lround(event->y_root)),
                         .time = event->time};
  } else if (event->type == GDK_BUTTON_RELEASE) {
    self->press_.held = false;
  }
  return FALSE;  // the web view gets every press as well
}

gboolean WebWindow::on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  const auto* self = static_cast<WebWindow*>(data);
  if (!self->options_.maximizable && (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
    gtk_window_unmaximize(GTK_WINDOW(widget));
  }
  return FALSE;
}

void WebWindow::on_destroy(GtkWidget* /*widget*/, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
  without_exceptions(
      [&] {
        if (self->host_.on_destroyed) self->host_.on_destroyed(self->options_.label);
        return true;
      },
      false);
}

}  // namespace launcher::inline shell
