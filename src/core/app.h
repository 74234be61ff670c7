// What commands use of the application shell. The windowed shell and the headless tool each
// provide one; every member may be called from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace mv {

// Window events a window's owner may follow.
enum class WindowEvent { Resized, ScaleChanged };

// A window the back end opens at run time.
struct WindowSpec {
  std::string label;
  std::string page;  // an embedded page, e.g. "index.html"; empty: no view of its own
  std::string title;
  double width = 800, height = 600;
  double min_width = 0, min_height = 0;
  std::optional<std::pair<double, double>> position;  // outer, logical pixels; none: centred
  bool transparent = false;  // the page paints its own background (needs a compositor)
  bool always_on_top = false;
  bool shadow = true;  // off: no drop shadow around the frame
  // Called on the main thread once the window is gone, however it was closed.
  std::function<void()> on_destroyed = nullptr;
  // Called on the main thread when the inner size or the scale factor changed.
  std::function<void(WindowEvent)> on_event = nullptr;
};

// A rectangle in logical pixels.
struct ViewRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// A navigation a view's handler decides on: started by the user (a gesture, or a redirect
// continuing one), or by the page itself.
struct NavigationRequest {
  std::string url;
  bool user_started = false;
};

// A web view placed inside a window at a logical rectangle.
struct ChildViewSpec {
  std::string label;
  std::string url;      // an embedded page, or a remote URL when `remote`
  bool remote = false;  // remote pages: their own web context without the application's schemes
  ViewRect rect;
  std::string init_script;  // top frame, document start, the page's main world
  // Called before each top-frame navigation; false cancels it. Runs on the event loop: it must
  // not block.
  std::function<bool(const NavigationRequest&)> on_navigation;
  // Called with the address when a top-frame load fails (a stopped, replaced or refused load is
  // no failure); a non-empty HTML answer is shown in place of the engine's own error page.
  std::function<std::string(const std::string&)> on_load_failed;
  bool transparent = false;
};

// A monitor in physical pixels, with its scale factor (physical per logical pixel).
struct MonitorInfo {
  double x = 0, y = 0, width = 0, height = 0;
  double scale = 1;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots
};

class App {
 public:
  virtual ~App() = default;

  // Sends an event (payload: JSON text) to every web view of the application.
  virtual void emit_all(const std::string& event, const std::string& payload) = 0;
  // Sends an event to the web views of one window or web view label.
  virtual void emit_to(const std::string& label, const std::string& event,
                       const std::string& payload) = 0;

  // The per-application data and cache folders.
  virtual Result<std::string> app_data_dir() = 0;
  virtual Result<std::string> app_cache_dir() = 0;

  // The asset scope: one exact file, or a folder with the entries directly inside it.
  virtual Status allow_asset_file(const std::string& path) = 0;
  virtual Status allow_asset_folder(const std::string& path) = 0;

  // The system's open dialog for one existing file; none when the user cancels.
  virtual Result<std::optional<std::string>> pick_file(const std::string& parent_label,
                                                       const std::string& title,
                                                       const std::vector<FileFilter>& filters) = 0;

  // Windows. Requests made from other threads are carried to the main thread; those that
  // answer nothing are not waited on. Without a window system they answer an error.
  virtual bool window_exists(const std::string& label) {
    (void)label;
    return false;
  }
  // Top-left corner of the window's frame, in physical pixels.
  virtual std::optional<std::pair<double, double>> window_outer_position(const std::string& label) {
    (void)label;
    return std::nullopt;
  }
  // Physical pixels per logical pixel of the window's monitor.
  virtual std::optional<double> window_scale_factor(const std::string& label) {
    (void)label;
    return std::nullopt;
  }
  // The first open window that reports having the keyboard focus.
  virtual std::optional<std::string> focused_window_label() { return std::nullopt; }
  virtual Status open_window(const WindowSpec& spec) {
    (void)spec;
    return err("no window system");
  }
  // Unminimises, then focuses.
  virtual void show_and_focus_window(const std::string& label) { (void)label; }
  // Asks a window to close (as its close button would); nothing when there is none.
  virtual void close_window(const std::string& label) { (void)label; }
  // The primary monitor (the first one when none is marked primary); none when unknown.
  virtual std::optional<MonitorInfo> primary_monitor() { return std::nullopt; }
  // The window's inner size in physical pixels.
  virtual Result<std::pair<double, double>> window_inner_size(const std::string& label) {
    (void)label;
    return err("no window system");
  }
  virtual Status add_child_view(const std::string& window_label, const ChildViewSpec& spec) {
    (void)window_label, (void)spec;
    return err("no window system");
  }
  virtual bool webview_exists(const std::string& label) {
    (void)label;
    return false;
  }
  // The labels of a window's web views.
  virtual std::vector<std::string> window_webviews(const std::string& label) {
    (void)label;
    return {};
  }
  // Moves, then resizes a web view inside its window.
  virtual Status set_webview_rect(const std::string& label, const ViewRect& rect) {
    (void)label, (void)rect;
    return err("no window system");
  }
  virtual Status navigate_webview(const std::string& label, const std::string& url) {
    (void)label, (void)url;
    return err("no window system");
  }
  // Runs `body` as a function in the view's main world with the string argument `text`; not
  // awaited.
  virtual Status call_in_webview(const std::string& label, const std::string& body,
                                 const std::string& text) {
    (void)label, (void)body, (void)text;
    return err("no window system");
  }
  // Background (transparent with glass; else white for "light", black otherwise) and title-bar
  // style of one window.
  virtual void apply_window_appearance(const std::string& label, const std::string& theme,
                                       bool glass) {
    (void)label, (void)theme, (void)glass;
  }
};

}  // namespace mv
