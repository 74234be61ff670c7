// A headless application with scripted windows: records every window request in order.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dispatcher.h"
#include "app/headless_app.h"

namespace mv::test {

// Keeps pretend windows and child views in memory, answers window requests from them and writes
// the requests to one text log whose order tests can compare. A test sets up windows and scripted
// errors, runs commands, then reads back the log and the recorded specs. One mutex guards all of
// this state. Window callbacks are taken out under the lock and run after its release, because
// they may call back into this object and the mutex is not recursive.
class FakeWindowApp : public HeadlessApp {
 public:
  struct Window {
    std::optional<std::pair<double, double>> position;  // physical
    std::optional<double> scale;
    std::optional<std::pair<double, double>> inner;  // physical; none: cannot be read
    std::function<void(WindowEvent)> on_event;
  };

  // The base class is built before mutex_ and log_, so the lambda may only be stored at that
  // point; an event sent during the base's construction would touch members that don't exist yet.
  // Events share the log with window requests, which shows their relative order.
  FakeWindowApp()
      : HeadlessApp([this](const std::string& target, const std::string& event,
                           const std::string& payload) {
          std::lock_guard lock(mutex_);
          log_.push_back("emit " + target + " " + event + " " + payload);
        }) {}

  bool window_exists(const std::string& label) override {
    std::lock_guard lock(mutex_);
    return windows_.count(label) > 0;
  }
  std::optional<std::pair<double, double>> window_outer_position(
      const std::string& label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    // An unknown window and a window without a set position give the same empty answer.
    return it == windows_.end() ? std::nullopt : it->second.position;
  }
  std::optional<double> window_scale_factor(const std::string& label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? std::nullopt : it->second.scale;
  }
  std::optional<std::string> focused_window_label() override {
    std::lock_guard lock(mutex_);
    return focused_;
  }
  Status open_window(const WindowSpec& spec) override {
    std::lock_guard lock(mutex_);
    // Recorded before the scripted error is checked, so a refused open still appears in opened()
    // and in the log but leaves no window behind.
    opened_.push_back(spec);
    log_.push_back("open " + spec.label);
    if (open_error_) return err(*open_error_);
    // The inner size is the spec's width and height unscaled, and position and scale start empty.
    // Opening a label again replaces its window.
    windows_[spec.label] = Window{.inner = std::make_pair(spec.width, spec.height),
                                  .on_event = spec.on_event};
    destroyed_[spec.label] = spec.on_destroyed;
    return ok_status();
  }
  // Closing destroys the window at once and runs its destroyed callback, as the shell does.
  void close_window(const std::string& label) override {
    std::function<void()> destroyed;
    {
      std::lock_guard lock(mutex_);
      log_.push_back("close " + label);
      // Closing an unknown label is logged and nothing more, so a second close can't run the
      // callback twice.
      if (!windows_.erase(label)) return;
      // A window put in by add_window alone has no entry here; the lookup then yields an empty
      // function, which the check below skips.
      destroyed = std::move(destroyed_[label]);
      destroyed_.erase(label);
    }
    if (destroyed) destroyed();
  }
  std::optional<MonitorInfo> primary_monitor() override {
    std::lock_guard lock(mutex_);
    return monitor_;
  }
  void show_and_focus_window(const std::string& label) override {
    std::lock_guard lock(mutex_);
    // The log word is "forward", and the label is logged whether or not such a window exists.
    log_.push_back("forward " + label);
  }
  void apply_window_appearance(const std::string& label, const std::string& theme,
                               bool glass) override {
    std::lock_guard lock(mutex_);
    log_.push_back("appearance " + label + " " + theme + (glass ? " glass" : " opaque"));
  }

  Result<std::pair<double, double>> window_inner_size(const std::string& label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    // A window without an inner size fails just like an unknown one, which lets a test script an
    // unreadable size.
    if (it == windows_.end() || !it->second.inner) return err("inner size unavailable");
    return *it->second.inner;
  }
  Status add_child_view(const std::string& window_label, const ChildViewSpec& spec) override {
    std::function<void(WindowEvent)> fitted;
    {
      std::lock_guard lock(mutex_);
      log_.push_back(fmt::format("view {} {} {} {} {} {} {}", window_label, spec.label, spec.url,
                                 spec.rect.x, spec.rect.y, spec.rect.width, spec.rect.height));
      // A refused view is logged but not stored, and it leaves a pending fit waiting for the next
      // view that succeeds.
      if (auto it = view_errors_.find(spec.label); it != view_errors_.end()) return err(it->second);
      children_[spec.label] = spec;
      child_order_[window_label].push_back(spec.label);
      if (fit_while_viewed_) {
        Window& w = windows_[window_label];
        // Emptying the request as it is used limits the fit to one view; later views leave the
        // size alone.
        w.inner = *std::exchange(fit_while_viewed_, std::nullopt);
        fitted = w.on_event;
      }
    }
    // Runs before this call returns, so the handler sees the new size and the stored view while
    // the caller is still adding it.
    if (fitted) fitted(WindowEvent::Resized);
    return ok_status();
  }
  bool webview_exists(const std::string& label) override {
    std::lock_guard lock(mutex_);
    return children_.count(label) > 0;
  }
  std::vector<std::string> window_webviews(const std::string& label) override {
    std::lock_guard lock(mutex_);
    auto it = child_order_.find(label);
    return it == child_order_.end() ? std::vector<std::string>{} : it->second;
  }
  Status set_webview_rect(const std::string& label, const ViewRect& r) override {
    std::lock_guard lock(mutex_);
    // Only the log gets the new rectangle; child() keeps returning the one the view was added
    // with.
    log_.push_back(fmt::format("rect {} {} {} {} {}", label, r.x, r.y, r.width, r.height));
    return ok_status();
  }
  Status navigate_webview(const std::string& label, const std::string& url) override {
    std::lock_guard lock(mutex_);
    log_.push_back("navigate " + label + " " + url);
    if (navigate_error_) return err(*navigate_error_);
    return ok_status();
  }
  Status call_in_webview(const std::string& label, const std::string& body,
                         const std::string& text) override {
    std::lock_guard lock(mutex_);
    log_.push_back("call " + label + " " + text);
    // The body is kept out of the log, and only the latest one is held.
    last_call_body_ = body;
    return ok_status();
  }

  // Changes a window's inner size and scale and sends it the event, as the shell would.
  void resize_window(const std::string& label, std::pair<double, double> inner, double scale,
                     WindowEvent event) {
    std::function<void(WindowEvent)> handler;
    {
      std::lock_guard lock(mutex_);
      // An unknown label gets a window here, without a handler, so no event is sent for it.
      Window& w = windows_[label];
      w.inner = inner;
      w.scale = scale;
      // Copied after the size and scale are set, so a handler that asks for them gets the new
      // values.
      handler = w.on_event;
    }
    if (handler) handler(event);
  }
  // The window system fits the window to this inner size while its first view is added; the
  // resize event comes at once, as the shell sends it.
  void fit_while_viewed(std::pair<double, double> inner) {
    std::lock_guard lock(mutex_);
    fit_while_viewed_ = inner;
  }
  void fail_view_with(const std::string& label, const std::string& error) {
    std::lock_guard lock(mutex_);
    // Stays in force for this label, whereas the open and navigation errors can be cleared by
    // passing an empty optional.
    view_errors_[label] = error;
  }
  void fail_navigation_with(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    navigate_error_ = std::move(error);
  }
  void remove_view(const std::string& label) {
    std::lock_guard lock(mutex_);
    children_.erase(label);
    // Both records must drop the label, or window_webviews would still list a view that
    // webview_exists denies.
    for (auto& [w, list] : child_order_) std::erase(list, label);
  }
  std::optional<ChildViewSpec> child(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = children_.find(label);
    return it == children_.end() ? std::nullopt : std::optional<ChildViewSpec>(it->second);
  }
  std::string last_call_body() const {
    std::lock_guard lock(mutex_);
    return last_call_body_;
  }
  void clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }

  void add_window(const std::string& label, Window w = {}) {
    std::lock_guard lock(mutex_);
    // Replaces the whole window if the label exists, without a log line or an entry in opened().
    windows_[label] = w;
  }
  void set_focused(std::optional<std::string> label) {
    std::lock_guard lock(mutex_);
    focused_ = std::move(label);
  }
  void set_primary_monitor(std::optional<MonitorInfo> monitor) {
    std::lock_guard lock(mutex_);
    monitor_ = monitor;
  }
  void fail_open_with(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    open_error_ = std::move(error);
  }
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::vector<WindowSpec> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mutex_;
  std::map<std::string, Window> windows_;
  std::optional<std::string> focused_;
  std::optional<std::string> open_error_;
  std::optional<MonitorInfo> monitor_;
  std::map<std::string, std::function<void()>> destroyed_;
  std::vector<std::string> log_;
  std::vector<WindowSpec> opened_;
  std::map<std::string, ChildViewSpec> children_;
  std::map<std::string, std::vector<std::string>> child_order_;
  std::map<std::string, std::string> view_errors_;
  std::optional<std::string> navigate_error_;
  std::optional<std::pair<double, double>> fit_while_viewed_;
  std::string last_call_body_;
};

// Runs commands through the real dispatcher with a FakeWindowApp, from a chosen window.
struct WindowHarness {
  FakeWindowApp app;
  ManagedStates states;
  Runtime runtime;
  CommandTable table = build_command_table();
  // Members are built in declaration order, so the three objects passed here must stay declared
  // above it.
  CommandContext ctx{app, states, runtime};

  Result<Answer> invoke(const std::string& command, const json& args,
                        const std::string& window = "main", std::string webview = "") {
    // An empty webview label means the webview named like its window.
    if (webview.empty()) webview = window;
    // Shared with the resolver, which may still answer after the wait below has given up; a plain
    // local would be gone by then.
    auto promise = std::make_shared<std::promise<Result<Answer>>>();
    auto future = promise->get_future();
    handle_invoke(table, ctx,
                  InvokeRequest{.command = command,
                                .body = args,
                                .window_label = window,
                                .webview_label = webview,
                                .resolver = Resolver([promise](Result<Answer> a) {
                                  promise->set_value(std::move(a));
                                })});
    // Turns a command that never answers into an error instead of a hung test; the command itself
    // is not cancelled.
    if (future.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
      return err("test harness: no answer within five minutes");
    }
    return future.get();
  }
};

}  // namespace mv::test
