/*
 * Stands in for the windowed application: events are forwarded to one callback, folders come from
 * the platform layer, and asset grants collect in two sets that can be read back. One mutex guards
 * both sets; the callback runs without it.
 */
#include "app/headless_app.h"

#include "platform/folders.h"

namespace mv {

void HeadlessApp::emit_all(const std::string& event, const std::string& payload) {
  // "*" marks an event for every view. Calling an empty std::function would throw, hence the test.
  if (sink_) sink_("*", event, payload);
}

void HeadlessApp::emit_to(const std::string& label, const std::string& event,
                          const std::string& payload) {
  if (sink_) sink_(label, event, payload);
}

Result<std::string> HeadlessApp::app_data_dir() {
  return platform::app_data_dir();
}
Result<std::string> HeadlessApp::app_cache_dir() {
  return platform::app_cache_dir();
}

Status HeadlessApp::allow_asset_file(const std::string& path) {
  std::lock_guard lock(mutex_);
  files_.insert(path);
  return ok_status();
}

Status HeadlessApp::allow_asset_folder(const std::string& path) {
  std::lock_guard lock(mutex_);
  folders_.insert(path);
  return ok_status();
}

Result<std::optional<std::string>> HeadlessApp::pick_file(const std::string&, const std::string&,
                                                          const std::vector<FileFilter>&) {
  return err("no window system to show a dialog on");
}

std::set<std::string> HeadlessApp::granted_files() const {
  // The copy is made under the lock, so the caller's set doesn't change with later grants.
  std::lock_guard lock(mutex_);
  return files_;
}

std::set<std::string> HeadlessApp::granted_folders() const {
  std::lock_guard lock(mutex_);
  return folders_;
}

}  // namespace mv
