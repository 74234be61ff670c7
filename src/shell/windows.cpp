// Windows and web views: creation from a build description, their signals, and the geometry
// events the pages listen to.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "config/capabilities.h"
#include "core/messages.h"
#include "core/text.h"
#include "platform/folders.h"
#include "shell/shell_impl.h"
#include "shell/work_area.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace mv::shell {

namespace {

using Impl = Application::Impl;

WindowRec* window_by_widget(Impl& d, GtkWidget* widget) {
  for (auto& [label, w] : d.windows) {
    if (GTK_WIDGET(w->window) == widget) return w.get();
  }
  return nullptr;
}

void emit_geometry(Impl& d, WindowRec& w) {
  gint width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(w.window, &width, &height);
  gtk_window_get_position(w.window, &x, &y);
  const double scale = d.scale_of(w);
  if (width != w.last_w || height != w.last_h) {
    w.last_w = width, w.last_h = height;
    json payload = {{"label", w.label},
                    {"width", std::lround(width * scale)},
                    {"height", std::lround(height * scale)}};
    d.deliver_event(w.label, "window://resized", payload.dump());
    if (w.on_event) w.on_event(WindowEvent::Resized);
  }
  if ((x != w.last_x || y != w.last_y) &&
      !is_wayland_display(gtk_widget_get_display(GTK_WIDGET(w.window)))) {
    w.last_x = x, w.last_y = y;
    json payload = {
        {"label", w.label}, {"x", std::lround(x * scale)}, {"y", std::lround(y * scale)}};
    d.deliver_event(w.label, "window://moved", payload.dump());
  }
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& d = *static_cast<Impl*>(data);
  if (WindowRec* w = window_by_widget(d, widget)) emit_geometry(d, *w);
  return FALSE;
}

gboolean on_window_state(GtkWidget* widget, GdkEventWindowState*, gpointer data) {
  auto& d = *static_cast<Impl*>(data);
  if (WindowRec* w = window_by_widget(d, widget)) {
    // A maximise or full-screen change is a resize for the page even at an unchanged size.
    w->last_w = -1;
    emit_geometry(d, *w);
  }
  return FALSE;
}

void on_scale_changed(GObject* widget, GParamSpec*, gpointer data) {
  auto& d = *static_cast<Impl*>(data);
  WindowRec* w = window_by_widget(d, GTK_WIDGET(widget));
  if (!w) return;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(widget));
  if (scale == w->last_scale) return;
  w->last_scale = scale;
  if (w->on_event) w->on_event(WindowEvent::ScaleChanged);
}

void on_window_destroy(GtkWidget* widget, gpointer data) {
  auto& d = *static_cast<Impl*>(data);
  if (WindowRec* w = window_by_widget(d, widget)) {
    // Forgotten first, so the callback sees the window gone (as a window list would).
    std::function<void()> destroyed = std::move(w->on_destroyed);
    d.forget_window(w->label);
    if (destroyed) destroyed();
  }
  // The application ends with its last window.
  if (d.windows.empty() && d.loop) g_main_loop_quit(d.loop);
}

// Escape leaves full screen, as the system's own windows do elsewhere, once the page has left
// the key unused: a web view hands back every key its page did not take (default prevented).
gboolean on_unused_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  if (event->state & gtk_accelerator_get_default_mod_mask()) return FALSE;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk || !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) return FALSE;
  gtk_window_unfullscreen(GTK_WINDOW(widget));
  return TRUE;
}

gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto& d = *static_cast<Impl*>(data);
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (ViewRec* v = d.view_of(WEBKIT_WEB_VIEW(widget))) {
    if (WindowRec* w = d.window_of(*v)) {
      w->last_press =
          WindowRec::Press{event->button, gint(event->x_root), gint(event->y_root), event->time};
    }
  }
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& d = *static_cast<Impl*>(data);
  ViewRec* v = d.view_of(view);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE && v && !v->local) {
    // Remote pages download nothing: an attachment or a type the view cannot show is dropped.
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* disposition =
        headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    std::string_view kind = disposition ? disposition : "";
    while (!kind.empty() && (kind.front() == ' ' || kind.front() == '\t')) kind.remove_prefix(1);
    const bool attachment =
        kind.size() >= 10 && g_ascii_strncasecmp(kind.data(), "attachment", 10) == 0;
    if (attachment || !webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && v && v->on_navigation) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A redirect continues the navigation it came from; anything else starts afresh.
    const bool user = webkit_navigation_action_is_user_gesture(action) ||
                      (webkit_navigation_action_is_redirect(action) && v->user_navigation);
    v->user_navigation = user;
    // The handler may change the views; it gets its own copy.
    auto handler = v->on_navigation;
    if (!handler(NavigationRequest{uri ? uri : "", user})) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !v || !v->local) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The application's views stay on its own pages.
  if (uri && (config::is_local_page(uri) || std::string_view(uri) == "about:blank")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
  auto& d = *static_cast<Impl*>(data);
  ViewRec* v = d.view_of(view);
  if (!v || !v->on_load_failed || !failing_uri) return FALSE;
  // A stopped or replaced load, and one a navigation or response filter refused, are no failure.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      (error && error->domain == WEBKIT_POLICY_ERROR)) {
    return FALSE;
  }
  const std::string html = v->on_load_failed(failing_uri);
  if (html.empty()) return FALSE;
  webkit_web_view_load_alternate_html(view, html.c_str(), failing_uri, nullptr);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages open no windows of their own
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) {
  auto& d = *static_cast<Impl*>(data);
  ViewRec* v = d.view_of(view);
  // Only the microphone, for the pages that score spoken sentences; the pages' notifications go
  // through the back end, so every other request is refused.
  bool allow = false;
  if (v && v->local && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const char* uri = webkit_web_view_get_uri(view);
    allow =
        config::media_capture_allowed(v->window_label, v->label, uri ? uri : "",
                                      webkit_user_media_permission_is_for_audio_device(media),
                                      webkit_user_media_permission_is_for_video_device(media),
                                      webkit_user_media_permission_is_for_display_device(media));
  }
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// A page's confirm box: the default one waits inside the view, so the window's own dialog asks
// instead (a test build may hold the answer for the view's next box). Other boxes keep the default.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  auto& d = *static_cast<Impl*>(data);
  ViewRec* v = d.view_of(view);
#ifdef MIRAVANE_TEST_HOOKS
  if (v) {
    if (auto preset = d.confirm_answers.find(v->label); preset != d.confirm_answers.end()) {
      webkit_script_dialog_confirm_set_confirmed(dialog, preset->second.front());
      preset->second.pop_front();
      if (preset->second.empty()) d.confirm_answers.erase(preset);
      return TRUE;
    }
  }
#endif
  WindowRec* w = v ? d.window_of(*v) : nullptr;
  GtkWidget* box =
      gtk_message_dialog_new(w ? w->window : nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                             GTK_BUTTONS_OK_CANCEL, "%s", webkit_script_dialog_get_message(dialog));
  const bool confirmed = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_OK;
  gtk_widget_destroy(box);
  webkit_script_dialog_confirm_set_confirmed(dialog, confirmed);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& d = *static_cast<Impl*>(data);
  ViewRec* v = d.view_of(view);
  if (!v) return;
  if (event == WEBKIT_LOAD_FINISHED && !v->local) {
    // Remote pages send no ready message: a finished load stands in for it.
    v->ready = true;
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document starts with no listeners and is not ready yet.
  v->listening.clear();
  v->ready = false;
}

// Files dropped on a view reach its page as the event "drag-drop" with their paths (the page's
// own drop event carries no paths). Data also arrives during the motion; only a drop counts.
// The motion itself reaches the page as "enter", "over" and "leave".
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint, gpointer data) {
  auto& d = *static_cast<Impl*>(data);
  ViewRec* v = d.view_of(WEBKIT_WEB_VIEW(widget));
  if (!v) return FALSE;
  const char* type = v->drag_inside ? "over" : "enter";
  v->drag_inside = true;
  deliver_drag_event(d, *v, type, json::array(), x, y);
  return FALSE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto& d = *static_cast<Impl*>(data);
  ViewRec* v = d.view_of(WEBKIT_WEB_VIEW(widget));
  if (!v || !v->drag_inside) return;
  v->drag_inside = false;
  deliver_drag_event(d, *v, "leave", json::array(), 0, 0);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext*, gint, gint, guint, gpointer data) {
  auto& d = *static_cast<Impl*>(data);
  if (ViewRec* v = d.view_of(WEBKIT_WEB_VIEW(widget))) v->drop_pending = true;
  return FALSE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext*, gint x, gint y, GtkSelectionData* selection,
                  guint, guint, gpointer data) {
  auto& d = *static_cast<Impl*>(data);
  ViewRec* v = d.view_of(WEBKIT_WEB_VIEW(widget));
  if (!v || !v->drop_pending) return;
  v->drop_pending = false;
  v->drag_inside = false;
  json paths = json::array();
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        // A name that isn't text would reach another file once its bytes were replaced.
        if (auto text = path_as_text(path)) paths.push_back(std::move(*text));
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  if (paths.empty()) return;
  deliver_drag_event(d, *v, "drop", std::move(paths), x, y);
}

// The view whose page runs the window's unload handlers: its first view of our own pages
// (remote pages get no say in closing).
ViewRec* unload_view(Impl& d, WindowRec& w) {
  for (const auto& label : w.views) {
    if (ViewRec* v = d.view(label); v && v->local) return v;
  }
  return nullptr;
}

// A window being closed, held by a reference of its own until its close is done with.
struct CloseGuard {
  Impl* impl;
  GtkWindow* window;  // a reference of its own: never reused for another window meanwhile
};

// A page that never answers (a handler that hangs) loses its window when the bound runs out.
gboolean on_close_bound(gpointer data) {
  auto* guard = static_cast<CloseGuard*>(data);
  if (WindowRec* w = window_by_widget(*guard->impl, GTK_WIDGET(guard->window)); w && w->closing) {
    gtk_widget_destroy(GTK_WIDGET(w->window));
  }
  return G_SOURCE_REMOVE;
}

void free_close_guard(gpointer data) {
  auto* guard = static_cast<CloseGuard*>(data);
  g_object_unref(guard->window);
  delete guard;
}

void arm_close_bound(Impl& d, WindowRec& w) {
  w.closing = true;
  auto* guard = new CloseGuard{&d, GTK_WINDOW(g_object_ref(w.window))};
  g_timeout_add_full(G_PRIORITY_DEFAULT, guint(kUnloadBoundMs), on_close_bound, guard,
                     free_close_guard);
}

// A page process that ends leaves its view blank; say so, since nothing else would.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto& d = *static_cast<Impl*>(data);
  ViewRec* v = d.view_of(view);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "exceeded its memory limit"
                        : "was ended";
  std::fprintf(stderr, "miravane: the page process of view %s %s\n",
               v ? v->label.c_str() : "(unknown)", why);
}

struct ReadyContext {
  Impl* impl;
  WebKitWebView* view;
};

void on_script_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* ctx = static_cast<ReadyContext*>(data);
  ViewRec* v = ctx->impl->view_of(ctx->view);
  if (!v || v->ready) return;
  v->ready = true;
  if (ctx->impl->on_view_ready) ctx->impl->on_view_ready(*v);
}

void set_window_icon(GtkWindow* window, const config::WindowIcon& icon) {
  GBytes* bytes = g_bytes_new(icon.data(), icon.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, config::kIconSize,
                                config::kIconSize, config::kIconSize * 4);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

// Calls a page starts in its unload handlers may reach the shell only after the page agreed to
// close (a preflight goes first): the window goes once the page's calls are answered.
constexpr const char* kAwaitSettled =
    "const s = window.__MIRAVANE__; if (s && s.whenSettled) await s.whenSettled();";

void on_settled(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CloseGuard> wait(static_cast<CloseGuard*>(data));
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                              result, nullptr)) {
    g_object_unref(value);
  }
  if (window_by_widget(*wait->impl, GTK_WIDGET(wait->window))) {
    gtk_widget_destroy(GTK_WIDGET(wait->window));
  }
  g_object_unref(wait->window);
}

// A view asked to close: its page has run its unload handlers (a close we asked for) or the
// page closed itself (a driven session ending, for one, which expects the window gone at once).
// The window it speaks for goes.
void on_view_close(WebKitWebView* view, gpointer data) {
  auto& d = *static_cast<Impl*>(data);
  ViewRec* v = d.view_of(view);
  WindowRec* w = v ? d.window_of(*v) : nullptr;
  if (!w || unload_view(d, *w) != v) return;
  if (!w->closing) {
    gtk_widget_destroy(GTK_WIDGET(w->window));
    return;
  }
  auto* wait = new CloseGuard{&d, GTK_WINDOW(g_object_ref(w->window))};
  webkit_web_view_call_async_javascript_function(view, kAwaitSettled, -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_settled, wait);
}

// Every system close (and `gtk_window_close`) asks the page first.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& d = *static_cast<Impl*>(data);
  if (WindowRec* w = window_by_widget(d, widget)) {
    d.request_close(*w);
    return TRUE;
  }
  return FALSE;
}

// The monitor a new window opens on: the one under its asked centre, else (centred windows)
// the one under the pointer, as the window system centres there; else the primary one.
GdkMonitor* monitor_for(GtkWindow* win, const WindowBuild& b) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
  if (b.position) {
    return gdk_display_get_monitor_at_point(display,
                                            int(std::lround(b.position->first + b.width / 2)),
                                            int(std::lround(b.position->second + b.height / 2)));
  }
  if (GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display))) {
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    if (GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y)) return m;
  }
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  return m;
}

// The monitor's area without panels and docks.
Area work_area_of(GdkMonitor* monitor) {
  GdkRectangle area{0, 0, 0, 0};
  gdk_monitor_get_workarea(monitor, &area);
  return {double(area.x), double(area.y), double(area.width), double(area.height)};
}

// The asked size and corner, fitted into the monitor's work area, so that no new window opens
// past a screen edge.
WindowPlace place_in_work_area(GtkWindow* win, const WindowBuild& b) {
  WindowPlace asked{b.width, b.height, b.position};
  GdkMonitor* monitor = monitor_for(win, b);
  if (!monitor) return asked;
  const auto min = b.min_size.value_or(std::pair{0.0, 0.0});
  return fit_in_work_area(work_area_of(monitor), asked, min.first, min.second);
}

// Once shown, the window's frame (its drawn border, and a window manager's frame) is known: what
// still lies past the work area moves in, and what is larger shrinks, once.
gboolean fit_frame_once_shown(GtkWidget* widget, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, gpointer(fit_frame_once_shown), nullptr);
  GtkWindow* win = GTK_WINDOW(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (!gdk || is_wayland_display(display)) return FALSE;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (!monitor) return FALSE;
  GdkRectangle frame{0, 0, 0, 0};
  gdk_window_get_frame_extents(gdk, &frame);
  const WindowPlace fitted = fit_in_work_area(
      work_area_of(monitor),
      {double(frame.width), double(frame.height), std::pair{frame.x, frame.y}}, 0, 0);
  const int dx = int(fitted.position->first) - frame.x, dy = int(fitted.position->second) - frame.y;
  const int dw = frame.width - int(fitted.width), dh = frame.height - int(fitted.height);
  gint x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(win, &x, &y);
  gtk_window_get_size(win, &width, &height);
  if (dw > 0 || dh > 0) gtk_window_resize(win, width - dw, height - dh);
  if (dx != 0 || dy != 0) gtk_window_move(win, x + dx, y + dy);
  return FALSE;
}

}  // namespace

void deliver_drag_event(Impl& d, ViewRec& v, const char* type, json paths, int x, int y) {
  const int scale = v.view ? gtk_widget_get_scale_factor(GTK_WIDGET(v.view)) : 1;
  json payload = {{"type", type},
                  {"paths", std::move(paths)},
                  {"position", {{"x", x * scale}, {"y", y * scale}}}};
  d.deliver_event(v.label, "drag-drop", payload.dump());
}

WebKitWebContext* Application::Impl::remote_web_context() {
  if (remote_context) return remote_context;
  // Sign-in and consent survive a restart: a store of its own, never the pages' one.
  auto data_dir = platform::app_data_dir();
  auto cache_dir = platform::app_cache_dir();
  if (data_dir && cache_dir) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (*data_dir + "/webview-remote").c_str(), "base-cache-directory",
        (*cache_dir + "/webview-remote").c_str(), nullptr);
    remote_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  } else {
    remote_context = webkit_web_context_new_ephemeral();
  }
  // Remote pages start no downloads.
  g_signal_connect(remote_context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);
  return remote_context;
}

Result<ViewRec*> Application::Impl::create_view(
    WindowRec& w, const std::string& label, const std::string& url, bool remote,
    const std::string& init_script, std::function<bool(const NavigationRequest&)> on_navigation) {
  if (views.count(label)) return err("a web view labelled " + label + " already exists");
  auto rec = std::make_unique<ViewRec>();
  rec->label = label;
  rec->window_label = w.label;
  rec->local = !remote;
  rec->on_navigation = std::move(on_navigation);

  if (remote) remote_web_context();
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-media-stream", !remote, "media-playback-requires-user-gesture", FALSE,
      "javascript-can-open-windows-automatically", FALSE, "enable-developer-extras", FALSE,
#ifdef MIRAVANE_TEST_HOOKS
      "enable-write-console-messages-to-stdout", TRUE,
#endif
      nullptr);
#ifdef MIRAVANE_TEST_HOOKS
  // Test builds: WebKit's stand-in microphone, since the test display has no sound devices.
  if (const char* mock = std::getenv("MIRAVANE_TEST_MOCK_CAPTURE");
      !remote && mock && std::string_view(mock) == "1" && config::capture_view(w.label, label)) {
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  }
#endif
  WebKitWebView* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", remote ? remote_context : web_context,
                   "user-content-manager", ucm, "settings", settings, "is-controlled-by-automation",
                   automation && !remote, nullptr));
  g_object_unref(settings);
  rec->view = view;

  if (!remote) {
    // The transport goes into the top frame of the application's own pages only.
    const char* allow[] = {"app://localhost/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(user_script(*rec).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(ucm, "miravaneReady");
    auto* ready = new ReadyContext{this, view};
    g_signal_connect_data(
        ucm, "script-message-received::miravaneReady", G_CALLBACK(on_script_ready), ready,
        [](gpointer p, GClosure*) { delete static_cast<ReadyContext*>(p); }, GConnectFlags(0));
  }
  if (!init_script.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  if (remote) enable_remote_invoke(*this, ucm, view);
  g_object_unref(ucm);  // the view holds it

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  if (!remote) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), this);
  }

  ViewRec* out = rec.get();
  views.emplace(label, std::move(rec));
  w.views.push_back(label);
  webkit_web_view_load_uri(view, page_url(url).c_str());
  return out;
}

Status Application::Impl::create_window(const WindowBuild& b) {
  if (windows.count(b.label)) return err("a window labelled " + b.label + " already exists");
  auto rec = std::make_unique<WindowRec>();
  rec->label = b.label;
  rec->theme = b.theme;
  rec->shadow = b.shadow;
  rec->on_destroyed = b.on_destroyed;
  rec->on_event = b.on_event;
  GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  rec->window = win;
  gtk_window_set_title(win, b.title.c_str());
  // No system title bar (the page draws its own buttons): an unshown title-bar widget keeps
  // the client-side frame with its resize borders.
  GtkWidget* no_titlebar = gtk_event_box_new();
  gtk_widget_set_no_show_all(no_titlebar, TRUE);
  gtk_window_set_titlebar(win, no_titlebar);
  const WindowPlace place = place_in_work_area(win, b);
  gtk_window_set_default_size(win, int(std::lround(place.width)), int(std::lround(place.height)));
  if (place.position) {
    gtk_window_move(win, int(std::lround(place.position->first)),
                    int(std::lround(place.position->second)));
  } else if (b.center) {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }
  if (b.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(win));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
        visual && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(GTK_WIDGET(win), visual);
    }
    gtk_widget_set_app_paintable(GTK_WIDGET(win), TRUE);
  }
  set_window_icon(win, context.default_icon);
  rec->css = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(win)),
                                 GTK_STYLE_PROVIDER(rec->css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  load_window_css(*rec, "");
  // Asked before the window is shown, so the window manager sees it in the first state.
  if (b.keep_above) gtk_window_set_keep_above(win, TRUE);
  rec->placed_children = b.url.empty();
  rec->layout = rec->placed_children ? gtk_layout_new(nullptr, nullptr) : gtk_overlay_new();
  // The minimum is the page's (inner) size; window hints would include the frame's borders.
  if (b.min_size) {
    gtk_widget_set_size_request(rec->layout, int(std::lround(b.min_size->first)),
                                int(std::lround(b.min_size->second)));
  }
  gtk_container_add(GTK_CONTAINER(win), rec->layout);

  WindowRec& w = *rec;
  windows.emplace(b.label, std::move(rec));
  w.last_scale = gtk_widget_get_scale_factor(GTK_WIDGET(win));
  g_signal_connect(win, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
  g_signal_connect_after(win, "key-press-event", G_CALLBACK(on_unused_key), nullptr);
  g_signal_connect(win, "map-event", G_CALLBACK(fit_frame_once_shown), nullptr);
  if (w.placed_children) {
    g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), this);
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), this);
    gtk_widget_show(w.layout);
    gtk_window_present(win);
    return ok_status();
  }
  auto view = create_view(w, b.label, b.url, false);
  if (!view) {
    windows.erase(b.label);
    gtk_widget_destroy(GTK_WIDGET(win));
    return std::move(view).take_error();
  }
  gtk_container_add(GTK_CONTAINER(w.layout), GTK_WIDGET((*view)->view));
  if (b.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color((*view)->view, &clear);
  }

  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), this);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), this);
  gtk_widget_show(GTK_WIDGET((*view)->view));
  gtk_widget_show(w.layout);
  gtk_window_present(win);
  return ok_status();
}

void Application::Impl::request_close(WindowRec& w) {
  if (w.closing) return;
  ViewRec* v = unload_view(*this, w);
  if (!v) {
    gtk_widget_destroy(GTK_WIDGET(w.window));
    return;
  }
  arm_close_bound(*this, w);
  // May close the window at once (a page with no process): `w` is not used after this.
  webkit_web_view_try_close(v->view);
}

bool is_wayland_display(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
  (void)display;
  return false;
#endif
}

}  // namespace mv::shell
