// What commands use of the application shell. The windowed shell and the headless tool each
// provide one; every member may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"

namespace mv {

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
};

}  // namespace mv
