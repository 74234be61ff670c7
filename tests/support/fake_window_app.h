// A headless application with scripted windows: records every window request in order.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/dispatcher.h"
#include "lib/headless_app.h"

namespace mv::test {

class FakeWindowApp : public HeadlessApp {
 public:
  struct Window {
    std::optional<std::pair<double, double>> position;  // physical
    std::optional<double> scale;
  };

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
    opened_.push_back(spec);
    log_.push_back("open " + spec.label);
    if (open_error_) return err(*open_error_);
    windows_[spec.label] = Window{};
    destroyed_[spec.label] = spec.on_destroyed;
    return ok_status();
  }
  // Closing destroys the window at once and runs its destroyed callback, as the shell does.
  void close_window(const std::string& label) override {
    std::function<void()> destroyed;
    {
      std::lock_guard lock(mutex_);
      log_.push_back("close " + label);
      if (!windows_.erase(label)) return;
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
    log_.push_back("forward " + label);
  }
  void apply_window_appearance(const std::string& label, const std::string& theme,
                               bool glass) override {
    std::lock_guard lock(mutex_);
    log_.push_back("appearance " + label + " " + theme + (glass ? " glass" : " opaque"));
  }

  void add_window(const std::string& label, Window w = {}) {
    std::lock_guard lock(mutex_);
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
  mutable std::mutex mutex_;
  std::map<std::string, Window> windows_;
  std::optional<std::string> focused_;
  std::optional<std::string> open_error_;
  std::optional<MonitorInfo> monitor_;
  std::map<std::string, std::function<void()>> destroyed_;
  std::vector<std::string> log_;
  std::vector<WindowSpec> opened_;
};

// Runs commands through the real dispatcher with a FakeWindowApp, from a chosen window.
struct WindowHarness {
  FakeWindowApp app;
  ManagedStates states;
  Runtime runtime;
  CommandTable table = build_command_table();
  CommandContext ctx{app, states, runtime};

  Result<Answer> invoke(const std::string& command, const json& args,
                        const std::string& window = "main") {
    auto promise = std::make_shared<std::promise<Result<Answer>>>();
    auto future = promise->get_future();
    handle_invoke(table, ctx,
                  InvokeRequest{.command = command,
                                .body = args,
                                .window_label = window,
                                .webview_label = window,
                                .resolver = Resolver([promise](Result<Answer> a) {
                                  promise->set_value(std::move(a));
                                })});
    if (future.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
      return err("test harness: no answer within five minutes");
    }
    return future.get();
  }
};

}  // namespace mv::test
