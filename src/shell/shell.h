// The web-view application shell on GTK 3 and WebKitGTK: a builder that takes plugins, the
// set-up hook and the IPC handler, and the running application with its windows and web views.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "core/app.h"
#include "core/ipc.h"

namespace mv::shell {

class Application;

enum class RunEventKind { Ready, ExitRequested, Exit, Opened };

struct RunEvent {
  RunEventKind kind;
  std::vector<std::string> urls;  // Opened only
};

struct Plugin {
  std::string name;
  // Runs while the application is built, before the window system starts (in registration
  // order). An error stops the build.
  std::function<Status(const std::vector<std::string>& args)> on_build;
  // Runs on the main thread once the application exists, before the set-up hook.
  std::function<void(Application&)> on_ready;
};

// The system's file dialogs and message boxes; the system's notifications.
Plugin dialog_plugin();
Plugin notification_plugin();

using SetupHook = std::function<void(Application&)>;
// Receives every command call that passed the key, origin and capability checks, on the main
// thread; it must answer through the request's resolver.
using InvokeHandler = std::function<void(Application&, InvokeRequest)>;
using RunEventHandler = std::function<void(Application&, const RunEvent&)>;

class Builder {
 public:
  // Derives the per-process invoke key from 16 random bytes; fails when the random source does.
  static Result<Builder> create(std::vector<std::string> args);

  Builder& plugin(Plugin plugin);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);

  // Starts the window system and creates the configured windows.
  Result<std::unique_ptr<Application>> build(config::AppContext context);

 private:
  Builder() = default;
  std::vector<std::string> args_;
  std::string invoke_key_;
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  InvokeHandler invoke_handler_;
};

// Child web view placed inside a window at logical coordinates.
struct ChildWebviewSpec {
  std::string label;
  std::string url;      // an embedded page ("youtube-study.html") or a remote https URL
  bool remote = false;  // remote pages get their own web context without the app's schemes
  double x = 0, y = 0, width = 0, height = 0;
};

class Application : public App {
 public:
  ~Application() override;

  // Runs the set-up hook and the event loop on the calling (main) thread until the last window
  // closes or `exit` is called; answers the exit code.
  int run(RunEventHandler on_event);
  // Ends the event loop with a code; safe from any thread.
  void exit(int code);

  const std::vector<std::string>& args() const;
  const config::AppContext& context() const;

  // Runs work on the main thread: at once when already there, else queued.
  void on_main(std::function<void()> work);

  // App
  void emit_all(const std::string& event, const std::string& payload) override;
  void emit_to(const std::string& label, const std::string& event,
               const std::string& payload) override;
  Result<std::string> app_data_dir() override;
  Result<std::string> app_cache_dir() override;
  Status allow_asset_file(const std::string& path) override;
  Status allow_asset_folder(const std::string& path) override;
  Result<std::optional<std::string>> pick_file(const std::string& parent_label,
                                               const std::string& title,
                                               const std::vector<FileFilter>& filters) override;
  bool window_exists(const std::string& label) override;
  std::optional<std::pair<double, double>> window_outer_position(const std::string& label) override;
  std::optional<double> window_scale_factor(const std::string& label) override;
  std::optional<std::string> focused_window_label() override;
  Status open_window(const WindowSpec& spec) override;
  void show_and_focus_window(const std::string& label) override;
  void close_window(const std::string& label) override;
  std::optional<MonitorInfo> primary_monitor() override;
  void apply_window_appearance(const std::string& label, const std::string& theme,
                               bool glass) override;
  Result<std::pair<double, double>> window_inner_size(const std::string& label) override;
  Status add_child_view(const std::string& window_label, const ChildViewSpec& spec) override;
  bool webview_exists(const std::string& label) override;
  std::vector<std::string> window_webviews(const std::string& label) override;
  Status set_webview_rect(const std::string& label, const ViewRect& rect) override;
  Status navigate_webview(const std::string& label, const std::string& url) override;
  Status call_in_webview(const std::string& label, const std::string& body,
                         const std::string& text) override;

  // A further web view inside an existing window.
  Status add_child_webview(const std::string& window_label, const ChildWebviewSpec& spec);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  friend class Builder;
  explicit Application(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace mv::shell
