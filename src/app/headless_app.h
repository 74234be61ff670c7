// The application as seen by commands run without windows (the invoke tool and tests):
// events go to a callback, asset grants are only recorded, dialogs are unavailable.
#pragma once

#include <functional>
#include <mutex>
#include <set>

#include "core/app.h"

namespace mv {

class HeadlessApp : public App {
 public:
  using EventSink = std::function<void(const std::string& target, const std::string& event,
                                       const std::string& payload)>;
  explicit HeadlessApp(EventSink sink) : sink_(std::move(sink)) {}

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
  // No windows and no monitors.
  void close_window(const std::string&) override {}
  std::optional<MonitorInfo> primary_monitor() override { return std::nullopt; }

  std::set<std::string> granted_files() const;
  std::set<std::string> granted_folders() const;

 private:
  EventSink sink_;
  mutable std::mutex mutex_;
  std::set<std::string> files_, folders_;
};

}  // namespace mv
