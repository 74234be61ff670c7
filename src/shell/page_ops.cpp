// The shell's own operations that pages call (after the capability check): windows, web views,
// events, paths, application information, dialogs, notifications and, in test builds, the
// transport's test commands.
#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/identity.h"
#include "platform/folders.h"
#include "platform/resources.h"
#include "shell/save_name.h"
#include "shell/shell_impl.h"

namespace mv::shell {

namespace {

using Impl = Application::Impl;
using OpResult = Result<Answer>;

// Gives the JSON body if it is an object, else a shared empty object, so callers can look up keys
// without checking the body's kind. The reference points into the request: it must not be used
// once the request has been moved or destroyed.
const json& args_of(const InvokeRequest& r) {
  static const json empty = json::object();
  const json* j = std::get_if<json>(&r.body);
  return j && j->is_object() ? *j : empty;
}

// A missing key and a value of another type both give the fallback. An empty string that is
// present is returned as it is, so callers that need text check for empty themselves.
std::string text_arg(const json& a, const char* key, const std::string& fallback = "") {
  auto it = a.find(key);
  return it != a.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Unlike the text and flag readers this one reports a missing or mistyped value, since no number
// would be a sensible default for a size or a place. NaN and infinity are refused because callers
// cast the value to int, which is undefined for them.
Result<double> number_arg(const json& a, const char* key) {
  auto it = a.find(key);
  if (it == a.end() || !it->is_number()) return err(fmt::format("missing number `{}`", key));
  double v = it->get<double>();
  if (!std::isfinite(v)) return err(fmt::format("invalid number `{}`", key));
  return v;
}

// Only JSON booleans count: 1 or "true" gives the fallback.
bool bool_arg(const json& a, const char* key, bool fallback = false) {
  auto it = a.find(key);
  return it != a.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

Answer answer(const json& j) {
  return json_answer(j);
}

// GDK measures monitors in logical pixels while pages get physical ones, so each number is
// multiplied by the scale: 1920 x 1080 at scale 2 is answered as 3840 x 2160. A null monitor
// becomes JSON null.
json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  const int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return {{"name", model ? json(model) : json(nullptr)},
          {"position", {{"x", g.x * scale}, {"y", g.y * scale}}},
          {"size", {{"width", g.width * scale}, {"height", g.height * scale}}},
          {"scaleFactor", scale}};
}

// A window that isn't realized has no GdkWindow to locate, so the primary monitor stands in. The
// result may be null, because a display need not name a primary monitor.
GdkMonitor* monitor_of(WindowRec& w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
  if (gdk) return gdk_display_get_monitor_at_window(display, gdk);
  return gdk_display_get_primary_monitor(display);
}

constexpr const char* kNoPositions = "window positions are not available on this display";

// Wayland neither reports nor sets window positions: answering 0,0 would be a lie.
bool positions_unknown(WindowRec& w) {
  return is_wayland_display(gtk_widget_get_display(GTK_WIDGET(w.window)));
}

// Before the window is realized there are no flags, so the fullscreen, maximized and minimized
// queries answer false.
GdkWindowState state_of(WindowRec& w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// X11 keeps window sizes and positions in 16 bits; anything beyond is a caller's mistake.
constexpr double kMinSize = 1, kMaxSize = 32767, kMinPos = -32768, kMaxPos = 32767;

// Size or position arguments in logical pixels ("logical": false means physical), refused with
// an argument error when outside [lo, hi] rather than handed to GTK.
Result<std::pair<int, int>> logical_pair(const json& a, const char* xk, const char* yk,
                                         double scale, double lo, double hi) {
  auto x = number_arg(a, xk);
  auto y = number_arg(a, yk);
  if (!x) return std::move(x).take_error();
  if (!y) return std::move(y).take_error();
  // Physical values are divided by the scale before the range check: with scale 2, a width of 801
  // becomes 400.5 and rounds to 401, and 60000 becomes 30000 and passes a limit of 32767 it would
  // fail unscaled.
  const double f = bool_arg(a, "logical", true) ? 1.0 : 1.0 / scale;
  const double vx = std::round(*x * f), vy = std::round(*y * f);
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too. After both checks the casts to int cannot overflow.
  if (!(vx >= lo && vx <= hi)) return err(fmt::format("invalid number `{}`", xk));
  if (!(vy >= lo && vy <= hi)) return err(fmt::format("invalid number `{}`", yk));
  return std::make_pair(int(vx), int(vy));
}

// Queries return from their own branch; operations that change the window run on to the shared
// null answer at the end. An operation matching neither group reaches the last else and is refused
// by name. "list" comes first because it needs no target window.
OpResult window_op(Impl& d, ViewRec& caller, const std::string& op, const json& a) {
  if (op == "list") {
    json labels = json::array();
    for (auto& [label, w] : d.windows) labels.push_back(label);
    return answer(labels);
  }
  // Without a "label" the operation applies to the window that holds the calling view.
  WindowRec* target = d.window(text_arg(a, "label", caller.window_label));
  if (!target) return err("window not found");
  WindowRec& w = *target;
  GtkWindow* win = w.window;
  const double scale = d.scale_of(w);
  // Read once, ahead of the operation, so "toggle_maximize" decides by the state the window had
  // when the request arrived.
  const GdkWindowState state = state_of(w);
  gint x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(win, &x, &y);
  gtk_window_get_size(win, &width, &height);
  // GTK works in logical pixels and pages receive physical ones: a width of 800 at scale 2 is
  // answered as 1600.
  auto phys = [&](int v) { return std::lround(v * scale); };

  if (op == "scale_factor") return answer(scale);
  if (op == "inner_size" || op == "outer_size") {
    return answer({{"width", phys(width)}, {"height", phys(height)}});
  }
  if (op == "inner_position" || op == "outer_position") {
    if (positions_unknown(w)) return err(kNoPositions);
    return answer({{"x", phys(x)}, {"y", phys(y)}});
  }
  if (op == "is_fullscreen") return answer(bool(state & GDK_WINDOW_STATE_FULLSCREEN));
  if (op == "is_maximized") return answer(bool(state & GDK_WINDOW_STATE_MAXIMIZED));
  if (op == "is_minimized") return answer(bool(state & GDK_WINDOW_STATE_ICONIFIED));
  if (op == "is_focused") return answer(bool(gtk_window_is_active(win)));
  if (op == "is_visible") return answer(bool(gtk_widget_get_visible(GTK_WIDGET(win))));
  // Fixed answers; the window itself isn't asked.
  if (op == "is_decorated" || op == "is_maximizable" || op == "is_minimizable" ||
      op == "is_closable" || op == "is_enabled") {
    return answer(true);
  }
  if (op == "is_resizable") return answer(bool(gtk_window_get_resizable(win)));
  if (op == "is_always_on_top") return answer(bool(state & GDK_WINDOW_STATE_ABOVE));
  if (op == "title")
    return answer(std::string(gtk_window_get_title(win) ? gtk_window_get_title(win) : ""));
  if (op == "theme") {
    // A theme chosen through "set_theme" for this window wins; the GTK setting decides when there
    // is none.
    if (!w.theme.empty()) return answer(w.theme);
    // Must be a gboolean: g_object_get writes an int-sized value through the pointer, and a C++
    // bool would be too small for it.
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return answer(dark ? "dark" : "light");
  }
  if (op == "activity_name" || op == "scene_identifier") return answer(nullptr);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
  if (op == "current_monitor") return answer(monitor_json(monitor_of(w)));
  if (op == "primary_monitor") {
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    // Some displays, Wayland ones among them, name no primary monitor; the first one stands in.
    // With no monitors at all the answer is null.
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    return answer(monitor_json(m));
  }
  if (op == "available_monitors") {
    json list = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return answer(list);
  }
  if (op == "monitor_from_point") {
    auto px = number_arg(a, "x");
    auto py = number_arg(a, "y");
    // The point comes in physical pixels and GDK expects logical ones, so it is divided by the
    // target window's scale: x = 3000 at scale 2 looks up 1500. For a point outside the monitors
    // GDK picks one close by.
    if (!px || !py) return err("missing point");
    return answer(monitor_json(gdk_display_get_monitor_at_point(
        display, int(std::lround(*px / scale)), int(std::lround(*py / scale)))));
  }
  if (op == "cursor_position") {
    gint cx = 0, cy = 0;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    // A seat without a pointer leaves the position at 0, 0.
    if (pointer) gdk_device_get_position(pointer, nullptr, &cx, &cy);
    return answer({{"x", phys(cx)}, {"y", phys(cy)}});
  }

  // Operations that change the window.
  if (op == "center") {
    GdkRectangle area{0, 0, 0, 0};
    // The work area leaves out panels and docks. For a work area of 1920 x 1040 starting at y = 40
    // and a window of 800 x 600, the window goes to x = 0 + 560 and y = 40 + 220 = 260. These
    // values are logical pixels, so no scale is applied.
    if (GdkMonitor* m = monitor_of(w)) gdk_monitor_get_workarea(m, &area);
    gtk_window_move(win, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  } else if (op == "close") {
    // Asks for the close as the title bar's button does, through the window's delete-event, so
    // handlers of that event still run and may refuse.
    gtk_window_close(win);
  } else if (op == "minimize") {
    gtk_window_iconify(win);
  } else if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
    if (state & GDK_WINDOW_STATE_MAXIMIZED) {
      gtk_window_unmaximize(win);
    } else {
      gtk_window_maximize(win);
    }
  } else if (op == "unmaximize") {
    gtk_window_unmaximize(win);
  } else if (op == "set_fullscreen") {
    // A missing or mistyped "value" counts as false and so leaves fullscreen.
    if (bool_arg(a, "value")) {
      gtk_window_fullscreen(win);
    } else {
      gtk_window_unfullscreen(win);
    }
  } else if (op == "set_always_on_top") {
    gtk_window_set_keep_above(win, bool_arg(a, "value"));
  } else if (op == "set_effects") {
    // No window material on this platform.
  } else if (op == "set_size") {
    // The arguments are checked before the window is touched, so a refused request changes
    // nothing. The result is already in logical pixels, which is what gtk_window_resize takes.
    auto size = logical_pair(a, "width", "height", scale, kMinSize, kMaxSize);
    if (!size) return std::move(size).take_error();
    gtk_window_resize(win, std::max(1, size->first), std::max(1, size->second));
  } else if (op == "set_min_size") {
    // A size request of -1 means none in GTK, so "clear" removes the minimum by leaving these
    // values alone.
    int min_w = -1, min_h = -1;
    if (!bool_arg(a, "clear")) {
      auto size = logical_pair(a, "width", "height", scale, kMinSize, kMaxSize);
      if (!size) return std::move(size).take_error();
      min_w = std::max(1, size->first);
      min_h = std::max(1, size->second);
    }
    // The minimum is set on the content, not on the window: GTK doesn't let a window shrink below
    // what its content requests.
    gtk_widget_set_size_request(w.layout, min_w, min_h);
  } else if (op == "set_position") {
    // Checked before the arguments are read, so on a display without positions the page gets this
    // reason even if its numbers are bad as well.
    if (positions_unknown(w)) return err(kNoPositions);
    auto pos = logical_pair(a, "x", "y", scale, kMinPos, kMaxPos);
    if (!pos) return std::move(pos).take_error();
    gtk_window_move(win, pos->first, pos->second);
  } else if (op == "set_theme") {
    const std::string theme = text_arg(a, "theme");
    // A name other than "light" or "dark" clears the window's own choice.
    w.theme = theme == "light" || theme == "dark" ? theme : "";
    // This GTK setting is shared by the windows of the process, so the latest call decides how
    // widgets are drawn in the others too.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 gboolean(w.theme == "dark"), nullptr);
  } else if (op == "start_dragging") {
    // The window manager takes over a move only for a real press, so the button, root position and
    // time come from the last press recorded for this window. Without one there is nothing to hand
    // over.
    if (!w.last_press) return err("no pointer press to drag with");
    gtk_window_begin_move_drag(win, int(w.last_press->button), w.last_press->root_x,
                               w.last_press->root_y, w.last_press->time);
  } else {
    return err(fmt::format("Command window.{} not found", op));
  }
  return null_answer();
}

// Entries that aren't objects and extensions that aren't strings are skipped. Callers use one
// result both to show the filters and to read back the selected index, so a skipped entry can't
// shift the two against each other.
std::vector<FileFilter> filters_of(const json& options) {
  std::vector<FileFilter> out;
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return out;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    FileFilter filter{text_arg(f, "name"), {}};
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      }
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// Dialogs run in a nested main loop, so the page is answered after the user has closed the box.
// Cancelling is an ordinary null answer, not an error.
OpResult dialog_op(Impl& d, ViewRec& caller, const std::string& op, const json& a) {
  WindowRec* parent = d.window_of(caller);
  // A null parent is allowed by GTK; the dialog then belongs to no window.
  GtkWindow* parent_window = parent ? parent->window : nullptr;
  // The contains test must come first: operator[] on a const json has no defined result for a
  // missing key. "open" and "save" read their settings from this nested object, while "message"
  // reads its text from the arguments directly.
  const json options =
      a.contains("options") && a["options"].is_object() ? a["options"] : json::object();
  if (op == "open") {
    const bool multiple = bool_arg(options, "multiple");
#ifdef MIRAVANE_TEST_HOOKS
    // An entry with no path inside stands for a cancelled dialog, while no entry at all lets the
    // real dialog open.
    if (auto preset = d.open_answers.find(caller.window_label); preset != d.open_answers.end()) {
      // The value is moved out before erase destroys the entry. Erasing makes the preset serve one
      // dialog; the next one is real unless another preset is stored.
      const auto given = std::move(preset->second);
      d.open_answers.erase(preset);
      if (!given) return null_answer();
      // The shape follows the request and not the number of choices: with "multiple" the page gets
      // a list even for one file, otherwise a plain string.
      return multiple ? answer(json::array({*given})) : answer(*given);
    }
#endif
    auto chosen =
        run_open_dialog(parent_window, text_arg(options, "title"), filters_of(options), multiple,
                        bool_arg(options, "directory"), text_arg(options, "defaultPath"));
    if (!chosen || chosen->empty()) return null_answer();
    return multiple ? answer(*chosen) : answer(chosen->front());
  }
  if (op == "save") {
#ifdef MIRAVANE_TEST_HOOKS
    if (auto preset = d.save_answers.find(caller.window_label); preset != d.save_answers.end()) {
      const auto given = std::move(preset->second);
      d.save_answers.erase(preset);
      const auto filters = filters_of(options);
      const auto start = save_dialog_start(text_arg(options, "defaultPath"), filters);
      // The preset stands in for what the user types: the name the dialog would have suggested, or
      // the given path. Neither one means the dialog was cancelled.
      const auto typed = given.suggested ? std::optional(start.name) : given.path;
      if (!typed) return null_answer();
      // A name typed without a folder lands in the folder the dialog opened in.
      const std::string full = typed->starts_with('/') ? *typed : start.folder + "/" + *typed;
      // Runs the same last step as the real dialog, so extension and overwrite rules are exercised
      // too. Without a preset filter, the one the dialog would have started with counts as
      // selected.
      auto chosen = finish_save_name(parent_window, full, filters,
                                     given.filter.value_or(start.filter), given.overwrite);
      return chosen ? answer(*chosen) : null_answer();
    }
#endif
    auto chosen = run_save_dialog(parent_window, text_arg(options, "title"), filters_of(options),
                                  text_arg(options, "defaultPath"));
    return chosen ? answer(*chosen) : null_answer();
  }
  if (op == "message") {
    // The page's text is passed as an argument of "%s", so percent signs in it are shown as they
    // are.
    GtkWidget* box = gtk_message_dialog_new(parent_window, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", text_arg(a, "message").c_str());
    gtk_window_set_title(GTK_WINDOW(box), text_arg(a, "title").c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    return null_answer();
  }
  return err(fmt::format("Command dialog.{} not found", op));
}

OpResult notification_op(const std::string& op, const json& a) {
  // No permission is asked for here, so pages that check or request one are told it is granted.
  if (op == "is_permission_granted") return answer(true);
  if (op == "request_permission" || op == "permission_state") return answer("granted");
  if (op == "notify" || op == "show") {
#ifdef MIRAVANE_TEST_HOOKS
    // Test builds: each notification is appended to the named file as one JSON line.
    if (const char* sink = std::getenv("MIRAVANE_TEST_NOTIFICATIONS"); sink && *sink) {
      const json line = {{"title", text_arg(a, "title", config::kProductName)},
                         {"body", text_arg(a, "body")}};
      std::ofstream(sink, std::ios::app) << line.dump() << '\n';
    }
#endif
    // Shown through the desktop's notification service when one is reachable.
    if (GApplication* app = g_application_get_default();
        app && g_application_get_is_registered(app)) {
      GNotification* n = g_notification_new(text_arg(a, "title", config::kProductName).c_str());
      if (auto body = text_arg(a, "body"); !body.empty()) g_notification_set_body(n, body.c_str());
      // With a null id each notification stands alone and doesn't replace an earlier one. Sending
      // doesn't take over the object, so it is released afterwards.
      g_application_send_notification(app, nullptr, n);
      g_object_unref(n);
    }
    return null_answer();
  }
  return err(fmt::format("Command notification.{} not found", op));
}

OpResult path_op(const std::string& op, const json& a) {
  if (op != "resolve_directory") return err(fmt::format("Command path.{} not found", op));
  const std::string dir = text_arg(a, "directory");
  // Starts as an error and is replaced for the folders known here. "resource" is not among them
  // because it returns through a branch of its own before this value is looked at.
  Result<std::string> base = err("unknown directory " + dir);
  if (dir == "appData") {
    base = platform::app_data_dir();
  } else if (dir == "appCache") {
    base = platform::app_cache_dir();
  } else if (dir == "home") {
    base = platform::home_dir();
  }
  std::string rel = text_arg(a, "path");
  // Resource paths stay inside their folder.
  for (const auto& part : std::filesystem::path(rel)) {
    // Compared by whole component, for every directory and not just "resource": "a/../b" is
    // refused, while "a..b" is an ordinary name.
    if (part == "..") return err("invalid path");
  }
  // Joining an absolute path with operator/ would discard the base folder, so such a path is
  // refused first.
  if (rel.starts_with('/')) return err("invalid path");
  if (dir == "resource") {
    auto found = platform::resolve_resource(rel);
    // An empty result is how resolve_resource reports that it found nothing.
    if (found.empty()) return err("The application's folder wasn't found");
    return answer(found);
  }
  // The folder's error is reported this late, so a bad relative path is named first even when the
  // directory is unknown too.
  if (!base) return std::move(base).take_error();
  // An empty path skips the join, which would add a trailing slash: "/home/u" would become
  // "/home/u/".
  return answer(rel.empty() ? *base : (std::filesystem::path(*base) / rel).string());
}

OpResult app_op(const config::AppContext& c, const std::string& op) {
  if (op == "name") return answer(c.product_name);
  if (op == "version") return answer(config::kVersion);
  if (op == "identifier") return answer(c.identifier);
  // These functions report the WebKit library in use at run time, not the headers the program was
  // built with.
  if (op == "shell_version")
    return answer(fmt::format("webkitgtk {}.{}.{}", webkit_get_major_version(),
                              webkit_get_minor_version(), webkit_get_micro_version()));
  if (op == "bundle_type") return answer(nullptr);
  if (op == "supports_multiple_windows") return answer(true);
  return err(fmt::format("Command app.{} not found", op));
}

#ifdef MIRAVANE_TEST_HOOKS
// Test builds: the colours ("#rrggbb") of the caller's rendered page at the given points
// (logical pixels), or the whole picture written as a PNG file, from a snapshot of what the
// view shows.
struct SnapshotRequest {
  // Travels with the job, because the snapshot ends after the call that asked for it has returned
  // and the answer is sent from the callback.
  InvokeRequest request;
  std::vector<std::pair<int, int>> points;
  std::string png_path;  // empty: answer the points' colours
};

// Takes back the job released by snapshot_pixels, so it is freed on each way out. Each path
// answers the request once, and a finished surface is destroyed before the answer.
void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SnapshotRequest> job(static_cast<SnapshotRequest*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    // WebKit's message is used when there is one; g_clear_error accepts a null error.
    respond_to_invoke(job->request, err(error ? error->message : "snapshot failed"));
    g_clear_error(&error);
    return;
  }
  // Cairo requires pending drawing to be flushed before the pixels are read directly.
  cairo_surface_flush(surface);
  if (!job->png_path.empty()) {
    const cairo_status_t written = cairo_surface_write_to_png(surface, job->png_path.c_str());
    cairo_surface_destroy(surface);
    if (written != CAIRO_STATUS_SUCCESS) {
      respond_to_invoke(job->request, err(cairo_status_to_string(written)));
    } else {
      respond_to_invoke(job->request, null_answer());
    }
    return;
  }
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  json colours = json::array();
  for (auto [x, y] : job->points) {
    // A point outside the picture gives null instead of being left out, so the colours stay in
    // step with the points.
    if (!pixels || x < 0 || y < 0 || x >= width || y >= height) {
      colours.push_back(nullptr);
      continue;
    }
    // Takes each pixel as a native 32-bit word with alpha in the top byte, so 0xff336699 gives
    // "#336699". Rows are `stride` bytes apart, which may be more than width * 4. memcpy reads the
    // word without assuming alignment.
    uint32_t argb;
    std::memcpy(&argb, pixels + y * stride + x * 4, 4);
    colours.push_back(
        fmt::format("#{:02x}{:02x}{:02x}", (argb >> 16) & 0xff, (argb >> 8) & 0xff, argb & 0xff));
  }
  cairo_surface_destroy(surface);
  respond_to_invoke(job->request, json_answer(colours));
}

// The caller's view, or another view named by "label" (a window the app opened at run time).
void snapshot_pixels(Impl& d, ViewRec& caller, InvokeRequest request) {
  std::vector<std::pair<int, int>> points;
  const json& a = args_of(request);
  if (auto it = a.find("points"); it != a.end() && it->is_array()) {
    for (const auto& p : *it) {
      // Malformed entries are dropped, so the answer lines up with the points accepted here.
      // Fractions are cut off by the cast.
      if (p.is_array() && p.size() == 2 && p[0].is_number() && p[1].is_number()) {
        points.emplace_back(int(p[0].get<double>()), int(p[1].get<double>()));
      }
    }
  }
  // One function serves both commands; a non-empty path is what later tells on_snapshot to write a
  // file and not to answer colours.
  std::string png_path = request.command == "test.save_snapshot" ? text_arg(a, "path") : "";
  if (request.command == "test.save_snapshot" && png_path.empty()) {
    respond_to_invoke(request, err("test.save_snapshot needs a path"));
    return;
  }
  ViewRec* target = &caller;
  if (const std::string label = text_arg(a, "label"); !label.empty()) target = d.view(label);
  if (!target) {
    respond_to_invoke(request, err("no view labelled " + text_arg(a, "label")));
    return;
  }
  // The arguments are read through a reference into the request, so the request is moved into the
  // job only after their last use.
  auto job = std::make_unique<SnapshotRequest>(
      SnapshotRequest{std::move(request), std::move(points), std::move(png_path)});
  // Ownership passes to on_snapshot through release(). The visible region is what the view shows
  // now, not the full length of the page.
  webkit_web_view_get_snapshot(target->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, job.release());
}

// Test builds: runs a script as the body of an async function in another view once its page
// is ready, and answers the script's JSON result. Windows the app opens at run time are reached
// this way; the view is looked up by label on every tick, so one that goes away is never used.
struct RunInView {
  // Not owned; it must outlive the run, since the timer and the finish callback both use it.
  Impl* app;
  InvokeRequest request;
  std::string label, script;
  // On the monotonic clock in microseconds, so a change of the system time doesn't move it.
  gint64 deadline = 0;
  std::string uri;  // the page the script ran in
};

// The last owner of the run: the unique_ptr frees it after one of the three branches has answered.
// A result that did arrive is passed on even if the view has closed since.
void on_run_in_view_finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RunInView> run(static_cast<RunInView*>(data));
  auto [parsed, gave_up] = script_call_result(source, result, run->script);
  // The hook is optional. It is told of each stack before the request is answered.
  if (run->app->on_view_gave_up) {
    for (const auto& stack : gave_up) {
      run->app->on_view_gave_up(run->label, run->uri, run->script, stack);
    }
  }
  if (!parsed.ok() && !run->app->view(run->label)) {
    // WebKit's own text for this case ("Unsupported result type") hides what happened.
    respond_to_invoke(run->request, err(fmt::format("web view {} closed before its script answered",
                                                    run->label)));
  } else if (!parsed.ok()) {
    respond_to_invoke(run->request, err(parsed.error()));
  } else {
    respond_to_invoke(run->request, json_answer(parsed.value()));
  }
}

// Both a timer callback and a direct first try. G_SOURCE_CONTINUE leaves the run with the caller;
// after G_SOURCE_REMOVE the run belongs to the finish callback or has been freed here, so nobody
// may touch it through the old pointer.
gboolean run_in_view_tick(gpointer data) {
  auto* run = static_cast<RunInView*>(data);
  ViewRec* v = run->app->view(run->label);
  if (v && v->ready) {
    const std::string script = wrap_test_script(run->script);
    const char* uri = webkit_web_view_get_uri(v->view);
    run->uri = uri ? uri : "";
    // The null world name runs the script in the page's own JavaScript world, where it sees the
    // page's globals. The page's address serves as the script's source name.
    webkit_web_view_call_async_javascript_function(v->view, script.c_str(), -1, nullptr, nullptr,
                                                   uri, nullptr, on_run_in_view_finished, run);
    return G_SOURCE_REMOVE;
  }
  // Tested after readiness, so a view that becomes ready by the last tick still runs its script.
  if (g_get_monotonic_time() >= run->deadline) {
    std::unique_ptr<RunInView> owned(run);
    respond_to_invoke(owned->request,
                      err(fmt::format("web view {} was not ready within 30 s", owned->label)));
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void run_in_view(Impl& d, InvokeRequest request) {
  const json& a = args_of(request);
  // Copied out before the request is moved below, because `a` points into it.
  std::string label = text_arg(a, "label"), script = text_arg(a, "script");
  auto run = std::unique_ptr<RunInView>(
      new RunInView{&d, std::move(request), std::move(label), std::move(script),
                    g_get_monotonic_time() + 30 * G_USEC_PER_SEC, ""});
  // Checked once the run exists because the request now lives inside it; returning frees both.
  if (run->label.empty()) {
    respond_to_invoke(run->request, err("test.run_in_view needs a label"));
    return;
  }
  // Tried at once, so a ready view doesn't wait for the timer. Otherwise the timer owns the run
  // and tries every 50 ms, about 600 times within the 30 s.
  if (run_in_view_tick(run.get()) == G_SOURCE_CONTINUE) {
    g_timeout_add(50, run_in_view_tick, run.release());
  } else {
    run.release();  // started (the finish callback owns it) or answered and freed
  }
}

// A key pressed and released on the caller's window as the window system delivers typing: into
// the window's event handling, on to the focused web view and its page, and back to the window
// when the page leaves the key unused. (Keys sent through the X server are lost to GTK's XI2
// input.)
OpResult press_key(Impl& d, ViewRec& caller, const std::string& name) {
  // Names are GDK's, such as "Return" or "a"; an unknown one comes back as GDK_KEY_VoidSymbol.
  const guint keyval = gdk_keyval_from_name(name.c_str());
  if (name.empty() || keyval == GDK_KEY_VoidSymbol) return err("unknown key name");
  WindowRec* w = d.window_of(caller);
  GdkWindow* gdk = w ? gtk_widget_get_window(GTK_WIDGET(w->window)) : nullptr;
  if (!gdk) return err("window not found");
  GdkDisplay* display = gdk_window_get_display(gdk);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // An event carries a hardware key code beside the key value, so the keymap is searched for a key
  // that produces the value. The first match is used, and a value no key produces is refused.
  if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                         &count) ||
      count == 0) {
    return err("the key is on no key of the keyboard");
  }
  const guint16 keycode = guint16(keys[0].keycode);
  const guint8 group = guint8(keys[0].group);
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free drops a reference on the event's window, so the event must be given one of
    // its own. The pointer events below do the same.
    event->key.window = GDK_WINDOW(g_object_ref(gdk));
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.hardware_keycode = keycode;
    event->key.group = group;
    // A synthesized event has no device until one is set, and GTK asks for it while routing the
    // event.
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  return null_answer();
}

// A point of the caller's view in the page's CSS pixels, as the window system places pointer
// events: in the view's GDK window, scaled by the view's zoom.
struct ViewPoint {
  GdkWindow* window = nullptr;
  GdkDevice* pointer = nullptr;
  double x = 0, y = 0;
};

// Gives nullopt while the view isn't realized and so has no GdkWindow to receive events.
std::optional<ViewPoint> view_point(ViewRec& caller, double x, double y) {
  GtkWidget* widget = GTK_WIDGET(caller.view);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return std::nullopt;
  const double zoom = webkit_web_view_get_zoom_level(caller.view);
  // At zoom 1.5 the page's point (100, 40) lies at (150, 60) in the widget.
  ViewPoint p{gdk, nullptr, x * zoom, y * zoom};
  // A widget without a window of its own shares its parent's, whose origin isn't the widget's, so
  // the widget's offset is added: an offset of (0, 30) turns (150, 60) into (150, 90).
  if (!gtk_widget_get_has_window(widget)) {
    GtkAllocation alloc;
    gtk_widget_get_allocation(widget, &alloc);
    p.x += alloc.x;
    p.y += alloc.y;
  }
  p.pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
  return p;
}

// Takes over the event: it is freed on return, so callers must not use it afterwards. GTK handles
// it before this returns, which keeps a series of calls in order.
void deliver(GdkEvent* event, const ViewPoint& p) {
  gdk_event_set_device(event, p.pointer);
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void deliver_button(GdkEventType type, const ViewPoint& p) {
  GdkEvent* event = gdk_event_new(type);
  event->button.window = GDK_WINDOW(g_object_ref(p.window));
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = p.x;
  event->button.y = p.y;
  event->button.button = GDK_BUTTON_PRIMARY;
  // GDK's state describes the buttons just before the event, so the release reports the primary
  // button as held and the press doesn't.
  if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
  deliver(event, p);
}

// A primary-button press and release at (x, y) of the caller's view, in the page's CSS pixels,
// delivered as the window system delivers a click, so focus moves as it does for a person.
OpResult click_at(ViewRec& caller, double x, double y) {
  auto p = view_point(caller, x, y);
  if (!p) return err("the view is not shown");
  // The point is worked out once, so press and release land on the same place even if handling the
  // press moves the layout.
  deliver_button(GDK_BUTTON_PRESS, *p);
  deliver_button(GDK_BUTTON_RELEASE, *p);
  return null_answer();
}

// The primary button pressed (down) or released at (x, y) alone: with moves between them, a
// drag as a person makes one (a scroll bar's thumb, say).
OpResult button_at(ViewRec& caller, double x, double y, bool down) {
  auto p = view_point(caller, x, y);
  if (!p) return err("the view is not shown");
  // A press leaves the button down for the page until a later call with `down` false releases it.
  deliver_button(down ? GDK_BUTTON_PRESS : GDK_BUTTON_RELEASE, *p);
  return null_answer();
}

// The pointer moved to (x, y) of the caller's view, as the window system reports a move; `held`
// reports the primary button held down.
OpResult pointer_at(ViewRec& caller, double x, double y, bool held) {
  auto p = view_point(caller, x, y);
  if (!p) return err("the view is not shown");
  GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
  event->motion.window = GDK_WINDOW(g_object_ref(p->window));
  event->motion.time = GDK_CURRENT_TIME;
  event->motion.x = p->x;
  event->motion.y = p->y;
  // Without this mask the page sees plain hovering, even if a press was delivered before.
  if (held) event->motion.state = GDK_BUTTON1_MASK;
  deliver(event, *p);
  return null_answer();
}

// One turn of the wheel at (x, y) of the caller's view: down for a positive `steps`, up for a
// negative one, as a mouse wheel's smooth scroll delivers it.
OpResult wheel_at(ViewRec& caller, double x, double y, double steps) {
  auto p = view_point(caller, x, y);
  if (!p) return err("the view is not shown");
  GdkEvent* event = gdk_event_new(GDK_SCROLL);
  event->scroll.window = GDK_WINDOW(g_object_ref(p->window));
  event->scroll.time = GDK_CURRENT_TIME;
  event->scroll.x = p->x;
  event->scroll.y = p->y;
  event->scroll.direction = GDK_SCROLL_SMOOTH;
  // For smooth scrolling the amount is in the deltas and not in the direction. delta_x stays 0
  // because gdk_event_new clears the event, so the page scrolls up or down and not sideways.
  event->scroll.delta_y = steps;
  deliver(event, *p);
  return null_answer();
}

// Takes the test commands that handle_page_operation doesn't serve itself; they answer at once and
// leave the request in place.
OpResult test_op(Impl& d, const std::string& op, const InvokeRequest& r) {
  if (op == "echo_json") return answer(args_of(r));
  if (op == "echo_bytes") {
    const Bytes* body = std::get_if<Bytes>(&r.body);
    const std::string* tag = r.header("x-tag");
    if (!body || !tag) return err("test.echo_bytes needs a byte body and an X-Tag header");
    // Header and body go back in one piece, which shows that both arrived whole: tag "ab" with
    // body "xyz" gives "ab:xyz".
    Bytes out(tag->begin(), tag->end());
    out.push_back(':');
    out.insert(out.end(), body->begin(), body->end());
    return Answer(std::move(out));
  }
  if (op == "grant_asset") {
    const json& a = args_of(r);
    auto status = bool_arg(a, "folder") ? d.assets.allow_folder(text_arg(a, "path"))
                                        : d.assets.allow_file(text_arg(a, "path"));
    if (!status) return std::move(status).take_error();
    return null_answer();
  }
  if (op == "add_child_webview") {
    const json& a = args_of(r);
    // The child goes to the window named by "window", or to "main". Position and size fall back to
    // 0, 0 and 100 x 100.
    ChildWebviewSpec spec{text_arg(a, "label"),    text_arg(a, "url"), bool_arg(a, "remote"),
                          a.value("x", 0.0),       a.value("y", 0.0),  a.value("width", 100.0),
                          a.value("height", 100.0)};
    auto status = d.self->add_child_webview(text_arg(a, "window", "main"), spec);
    if (!status) return std::move(status).take_error();
    return null_answer();
  }
  return err(fmt::format("Command test.{} not found", op));
}
#endif

}  // namespace

// The dot is what tells the shell's operations from other commands: "window.list" is one, a name
// without a dot isn't.
bool is_page_operation(const std::string& command) {
  return command.find('.') != std::string::npos;
}

// Expects a command with a dot, as is_page_operation checks. It is split into an area and an
// operation, handed to that area's function, and answered once at the end; test commands that
// answer on their own return early instead.
void handle_page_operation(Impl& d, ViewRec& caller, InvokeRequest request) {
  const std::string& command = request.command;
  // The first dot splits the name: "window.set_size" gives "window" and "set_size", and further
  // dots stay in the operation.
  const auto dot = command.find('.');
  const std::string area = command.substr(0, dot), op = command.substr(dot + 1);
  const json& a = args_of(request);
  // Set up front, so an unknown area, or an unknown operation in a branch that has no final else,
  // falls through to this error.
  OpResult result = err(fmt::format("Command {} not found", command));
  if (area == "window") {
    result = window_op(d, caller, op, a);
  } else if (area == "event") {
    const std::string event = text_arg(a, "event");
    // The name is checked before the operation, so an event call without one gets this error
    // whatever it asked for.
    if (event.empty()) {
      result = err("missing event name");
    } else if (op == "listen") {
      // Listening is recorded on the calling view, so other views of the same window register for
      // themselves.
      caller.listening.insert(event);
      result = null_answer();
    } else if (op == "unlisten") {
      caller.listening.erase(event);
      result = null_answer();
    } else if (op == "emit" || op == "emit_to") {
      // The payload travels on as JSON text; a missing one becomes the text null, which still
      // parses. "emit_to" without a "target" passes the same empty target as "emit".
      const std::string payload = a.contains("payload") ? a["payload"].dump() : "null";
      d.deliver_event(op == "emit" ? "" : text_arg(a, "target"), event, payload);
      result = null_answer();
    }
  } else if (area == "webview") {
    if (op == "list") {
      json list = json::array();
      for (auto& [label, v] : d.views)
        list.push_back({{"label", label}, {"windowLabel", v->window_label}});
      result = answer(list);
    } else if (op == "position" || op == "size") {
      ViewRec* v = d.view(text_arg(a, "label", caller.label));
      if (!v) {
        result = err("web view not found");
      } else {
        GtkAllocation alloc;
        gtk_widget_get_allocation(GTK_WIDGET(v->view), &alloc);
        // Allocations are in logical pixels; the factor turns them into the physical ones pages
        // expect, so a view 400 wide at scale 2 is answered as 800.
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(v->view));
        // The place inside the window's content, whatever container holds the view.
        gint x = 0, y = 0;
        if (WindowRec* w = d.window_of(*v)) {
          // Measured from the view's own corner to the window's layout. If the view has no window
          // the position stays 0, 0.
          gtk_widget_translate_coordinates(GTK_WIDGET(v->view), w->layout, 0, 0, &x, &y);
        }
        result = op == "size"
                     ? answer({{"width", alloc.width * scale}, {"height", alloc.height * scale}})
                     : answer({{"x", x * scale}, {"y", y * scale}});
      }
    }
  } else if (area == "dialog") {
    result = dialog_op(d, caller, op, a);
  } else if (area == "notification") {
    result = notification_op(op, a);
  } else if (area == "path") {
    result = path_op(op, a);
  } else if (area == "app") {
    result = app_op(d.context, op);
#ifdef MIRAVANE_TEST_HOOKS
  } else if (area == "test") {
    if (op == "snapshot_pixels" || op == "save_snapshot") {
      // The request is moved away and answered by the snapshot code, so this must return: going on
      // would answer a second time from an emptied request. The same holds for "run_in_view".
      snapshot_pixels(d, caller, std::move(request));
      return;
    }
    if (op == "run_in_view") {
      run_in_view(d, std::move(request));
      return;
    }
    if (op == "call_log") {
      json list = json::array();
      // Held while the list is copied, so entries can't be added or completed under the loop.
      std::lock_guard lock(d.call_log_mutex);
      for (const auto& c : d.call_log) {
        // A call that is still running has no answer time yet and shows null there.
        list.push_back({{"command", c.command},
                        {"label", c.label},
                        {"args", c.args},
                        {"dispatchedAt", c.dispatched_ms},
                        {"answeredAt", c.answered_ms ? json(*c.answered_ms) : json(nullptr)}});
      }
      result = answer(list);
    } else if (op == "answer_save_dialog") {
      // Stored for the window's next save dialog, replacing a preset not yet used. With neither
      // "path" nor "suggested" it means cancel.
      Impl::SaveAnswer preset;
      if (a.contains("path") && a["path"].is_string()) preset.path = a["path"].get<std::string>();
      preset.suggested = bool_arg(a, "suggested");
      if (a.contains("filter") && a["filter"].is_number_integer())
        preset.filter = a["filter"].get<int>();
      // A missing "overwrite" is stored as false, a definite no, so finish_save_name refuses an
      // existing file without opening its question box.
      preset.overwrite = bool_arg(a, "overwrite");
      d.save_answers[caller.window_label] = std::move(preset);
      result = null_answer();
    } else if (op == "answer_open_dialog") {
      // Without a "path" an entry is still stored, holding nullopt, and dialog_op takes that as a
      // cancelled dialog.
      d.open_answers[caller.window_label] = a.contains("path") && a["path"].is_string()
                                                ? std::optional(a["path"].get<std::string>())
                                                : std::nullopt;
      result = null_answer();
    } else if (op == "fail_next") {
      const std::string command = text_arg(a, "command");
      if (command.empty()) {
        result = err("test.fail_next needs a command");
      } else {
        // Kept under the command's name, so a second call for the same command replaces the
        // message and other commands keep theirs.
        d.fail_next[command] = text_arg(a, "message");
        result = null_answer();
      }
    } else if (op == "answer_confirm") {
      // "answers": the next boxes' answers in turn; else "answer" for the next box alone.
      std::deque<bool> answers;
      if (a.contains("answers") && a["answers"].is_array()) {
        // An entry that isn't a boolean counts as no.
        for (const auto& one : a["answers"]) answers.push_back(one.is_boolean() && one.get<bool>());
      } else {
        answers.push_back(bool_arg(a, "answer"));
      }
      // An empty "answers" list withdraws the answers still waiting for this view; otherwise the
      // new ones replace them.
      if (answers.empty())
        d.confirm_answers.erase(caller.label);
      else
        d.confirm_answers[caller.label] = std::move(answers);
      result = null_answer();
    } else if (op == "press_key") {
      result = press_key(d, caller, text_arg(a, "key"));
    } else if (op == "click_at") {
      result = click_at(caller, a.value("x", 0.0), a.value("y", 0.0));
    } else if (op == "button_at") {
      result = button_at(caller, a.value("x", 0.0), a.value("y", 0.0), bool_arg(a, "down"));
    } else if (op == "pointer_at") {
      result = pointer_at(caller, a.value("x", 0.0), a.value("y", 0.0), bool_arg(a, "held"));
    } else if (op == "wheel_at") {
      result = wheel_at(caller, a.value("x", 0.0), a.value("y", 0.0), a.value("steps", 1.0));
    } else if (op == "drop_paths") {
      // Real drops cannot be driven under a bare X server; this enters the same native path.
      json paths = a.contains("paths") && a["paths"].is_array() ? a["paths"] : json::array();
      // The drop is reported at the view's origin, because the test command takes no position.
      deliver_drag_event(d, caller, "drop", paths, 0, 0);
      result = null_answer();
    } else {
      result = test_op(d, op, request);
    }
#endif
  }
  // The one answer for the branches that didn't return early; in those that reach it the request
  // hasn't been moved.
  respond_to_invoke(request, std::move(result));
}

}  // namespace mv::shell
