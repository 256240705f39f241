/*
 * Builds one GTK window around a WebKitGTK web view, ties their signals to a shared ShellState and
 * runs the GTK main loop until something quits it. Shell::open fills the state, makes the web
 * context and its schemes, then the window and view, and loads the start page only once the setup
 * hook has succeeded. Handlers that need the state get it as a raw pointer, so it must outlive the
 * window; destroying the window clears the pointers to it and the view. Back-end events go from
 * the page sink to the main thread and run as script in the page.
 */
#include "shell/shell.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <iostream>

#include "main/exit_request.hpp"
#include "shell/ipc.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_network.hpp"
#include "shell/page_script.hpp"
#include "shell/shell_state.hpp"

namespace orvel::shell {

namespace {

// The configured url is taken as a path below the app origin: "index.html" and "/index.html" give
// the same address, and an empty url gives the root "/".
std::string start_uri(const WindowConfig& window) {
  std::string path = window.url;
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  return std::string(k_app_origin) + path;
}

// Only the embedded interface may be shown: a link, a dropped file or a script that tries to take
// the window elsewhere is dropped, and no second window is ever opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A request without an address is treated like a foreign one. Returning TRUE tells WebKit that
    // the decision has been made here.
    if (uri == nullptr || !is_app_origin_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // FALSE leaves in-app navigations and response decisions to WebKit's default handling.
  return FALSE;
}

// WebKit asks here for the view of a new window; null means that none is made, even if a request
// got past the policy handler.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return TRUE;
}

// GTK 3 has no per-window switch for maximising, so a maximise (from a window manager's title-bar
// gesture or key binding) is undone as soon as it lands.
gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
  const auto unwanted = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
  // Only bits that are set now and have just changed count. If a maximised window merely gains
  // focus, changed_mask holds only the focus bit and the result is 0, so the undo is not repeated.
  if (event->new_window_state & event->changed_mask & unwanted) {
    if (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED)
      gtk_window_unmaximize(GTK_WINDOW(widget));
    if (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN)
      gtk_window_unfullscreen(GTK_WINDOW(widget));
  }
  return FALSE;
}

// TRUE stops GTK's default answer to a close request, which is to destroy the window; FALSE lets
// it go on to on_destroy. The handle is set only after the window is built, so it is tested first.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  if (state->hooks.keep_open && state->handle &&
      state->hooks.keep_open(*state->app, *state->handle)) {
    return TRUE;
  }
  return FALSE;
}

// The null pointers tell request_close, deliver_event and ~Shell that the widgets are gone, and
// closed makes a later run() return at once.
void on_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  state->closed = true;
  state->window = nullptr;
  state->view = nullptr;
  gtk_main_quit();
}

// A committed load replaces the document, so the names its predecessor listened to are dropped;
// after a reload the page must register again before events reach it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<ShellState*>(data)->page_events.clear();
}

#ifdef ORVEL_TEST_HOOKS
// The driver is given the window's existing view instead of a new one; build_window created it as
// controlled by automation.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<ShellState*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, state->context.config.product_name.c_str());
  // Parts that the version text lacks stay 0: "1.4" gives 1, 4, 0.
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(state->context.config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), state);
}
#endif

// The pixels are rows of 8-bit RGBA without padding, hence a stride of four bytes per pixel.
// g_bytes_new copies them, and the pixbuf keeps its own reference, so the local one can go. The
// caller owns the result.
GdkPixbuf* make_icon(const std::string& rgba) {
  auto* bytes = g_bytes_new(rgba.data(), rgba.size());
  auto* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, k_icon_size,
                                           k_icon_size, k_icon_size * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// Keeps the page's storage and cache in separate folders below the data root. The caller owns the
// context, which holds its own reference to the data manager.
WebKitWebContext* make_web_context(const ShellState& state) {
  const auto data_dir = state.options.data_root / "webview" / "data";
  const auto cache_dir = state.options.data_root / "webview" / "cache";
  auto* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  auto* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  apply_page_network(context);
  return context;
}

// The script carries the invoke key, so it is injected only into the top frame and only for
// addresses under the app origin. Document start puts it ahead of the page's own scripts. The
// allow list must end with a null pointer.
WebKitUserContentManager* make_content_manager(const ShellState& state) {
  auto* manager = webkit_user_content_manager_new();
  const std::string allow = std::string(k_app_origin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  const std::string source = page_script(state.invoke_key, state.context.config.window.label);
  auto* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  return manager;
}

WebKitSettings* make_settings() {
  auto* settings = webkit_settings_new();
#ifdef ORVEL_TEST_HOOKS
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_html5_local_storage(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  return settings;
}

// Needs state.web_context and the invoke key to be set already, as the view and its script are
// made from them. Fills state.window and state.view.
void build_window(ShellState& state) {
  const WindowConfig& config = state.context.config.window;
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  state.window = window;
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_default_size(window, static_cast<int>(config.width),
                              static_cast<int>(config.height));
  GdkGeometry geometry{};
  geometry.min_width = static_cast<int>(config.min_width);
  geometry.min_height = static_cast<int>(config.min_height);
  // The hint flag names the fields GTK reads; the rest of the zeroed geometry is ignored.
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_accept_focus(window, config.focusable);
  if (auto* icon = make_icon(state.context.icon_rgba)) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  if (!config.maximizable)
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
  // A delete-event can still be refused, while destroy reports that the window is really going, so
  // the state is cleared only in the latter.
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &state);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &state);

  auto* settings = make_settings();
  auto* content = make_content_manager(state);
  const bool automation = state.options.automation;
  // The context and content manager can be set only while the view is constructed, hence
  // g_object_new. The new view's floating reference is taken over by the window in
  // gtk_container_add.
  state.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.web_context,
                                            "settings", settings, "user-content-manager", content,
                                            "is-controlled-by-automation",
                                            automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(state.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(state.view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), &state);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state.view));
}

// The state is locked and read only inside the posted task, on the main thread. The weak pointer
// lets an event that is still queued when the shell has gone fall away.
void deliver_event(const std::weak_ptr<ShellState>& weak, std::string event, std::string payload) {
  post_to_main([weak, event = std::move(event), payload = std::move(payload)] {
    auto state = weak.lock();
    if (!state || !state->view || !state->page_events.contains(event)) return;
    const std::string script = page_event_script(event, payload);
    webkit_web_view_evaluate_javascript(state->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

}  // namespace

// The null test matters after the window has closed: view is null then, and a null candidate would
// otherwise match it.
std::string ShellState::label_of(WebKitWebView* candidate) const {
  return candidate != nullptr && candidate == view ? context.config.window.label : std::string();
}

// gtk_widget_destroy sends no delete-event, so the keep_open hook has to be asked here as well.
void ShellState::request_close() {
  if (!window) return;
  if (hooks.keep_open && handle && hooks.keep_open(*app, *handle)) return;
  gtk_widget_destroy(GTK_WIDGET(window));
}

Shell::Shell(std::shared_ptr<ShellState> state) : state_(std::move(state)) {}

// The window goes first, while the state that on_destroy writes to still exists and before the web
// context is released. A window already closed has left a null pointer.
Shell::~Shell() {
  if (state_ && state_->window) gtk_widget_destroy(GTK_WIDGET(state_->window));
  if (state_ && state_->web_context) g_object_unref(state_->web_context);
}

orvel::expected<std::unique_ptr<Shell>, std::string> Shell::open(
    Context context, std::shared_ptr<app::Application> app, ShellHooks hooks,
    ShellOptions options) {
  auto state = std::make_shared<ShellState>();
  state->context = std::move(context);
  state->app = std::move(app);
  state->hooks = std::move(hooks);
  state->options = std::move(options);
#ifndef ORVEL_TEST_HOOKS
  state->options.automation = false;
#endif
  // The key is baked into the page script that build_window installs, so it must exist by then; a
  // failure here returns before any GTK object is made.
  state->invoke_key = make_invoke_key();
  if (state->invoke_key.empty())
    return orvel::make_unexpected(std::string("no random source for the invoke key"));

  g_set_application_name(state->context.config.product_name.c_str());
  state->web_context = make_web_context(*state);
  register_schemes(state);
#ifdef ORVEL_TEST_HOOKS
  if (state->options.automation) {
    webkit_web_context_set_automation_allowed(state->web_context, TRUE);
    g_signal_connect(state->web_context, "automation-started", G_CALLBACK(on_automation_started),
                     state.get());
  }
#endif
  build_window(*state);
  state->handle = make_window_handle(state);

  // The state owns the application and the application holds this sink; a strong pointer here
  // would close a cycle and neither would be freed.
  std::weak_ptr<ShellState> weak = state;
  state->app->events().set_page_sink([weak](const std::string& event, const std::string& payload) {
    deliver_event(weak, event, payload);
  });

  // From here the Shell owns the cleanup: if the setup hook fails, the early return destroys the
  // window and releases the context.
  std::unique_ptr<Shell> shell(new Shell(state));
  // The setup hook: the web view's own context menu is off in the main window, then the command
  // layer prepares its part.
  g_signal_connect(state->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  if (state->hooks.setup) {
    if (auto ready = state->hooks.setup(*state->app); !ready)
      return orvel::make_unexpected(ready.error());
  }

  const WindowConfig& window = state->context.config.window;
  // The page is loaded even when the window is configured as not visible; only showing and
  // focusing it are skipped.
  webkit_web_view_load_uri(state->view, start_uri(window).c_str());
  if (window.visible) {
    gtk_widget_show_all(GTK_WIDGET(state->window));
    if (window.focus) gtk_window_present(state->window);
    gtk_widget_grab_focus(GTK_WIDGET(state->view));
  }
  return shell;
}

void Shell::run() {
  // A window destroyed earlier has already sent its quit, so gtk_main would wait for one that does
  // not come.
  if (!state_ || state_->closed) return;
  set_main_loop_running(true);
  // An exit request ends the loop itself, not the window: no close guard may hold it back.
  app::set_exit_requester([](int) {
    if (!main_loop_running()) return false;
#ifdef ORVEL_TEST_HOOKS
    // A driven window's last reply must still reach its driver before the loop ends.
    if (const char* grace = std::getenv("ORVEL_TEST_EXIT_GRACE_MS")) {
      // A value of "250" ends the loop 250 ms later; text that is no number counts as 0.
      // G_SOURCE_REMOVE makes the timer fire once.
      g_timeout_add(
          static_cast<guint>(std::strtoul(grace, nullptr, 10)),
          [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
          },
          nullptr);
      return true;
    }
#endif
    // This ends the loop and leaves the window standing; ~Shell destroys it later.
    post_to_main_later([] { gtk_main_quit(); });
    return true;
  });
  gtk_main();
  app::set_exit_requester({});
  set_main_loop_running(false);
}

}  // namespace orvel::shell
