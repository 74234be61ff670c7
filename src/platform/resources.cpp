#include "platform/resources.h"

#include <cstdlib>
#include <filesystem>

#include "platform/folders.h"

#ifndef MIRAVANE_SHARE_DIR
#define MIRAVANE_SHARE_DIR "/usr/local/share/miravane"
#endif

namespace mv::platform {

std::vector<std::string> resource_folders() {
#ifdef MIRAVANE_TEST_HOOKS
  if (const char* dir = std::getenv("MIRAVANE_TEST_RESOURCE_DIR"); dir && *dir) return {dir};
#endif
  std::vector<std::string> folders;
  if (auto exe = current_exe()) {
    folders.push_back((std::filesystem::path(*exe).parent_path() / "resources").string());
  }
  folders.emplace_back(MIRAVANE_SHARE_DIR);
  return folders;
}

std::string resolve_resource(const std::string& relative) {
  const auto folders = resource_folders();
  for (const auto& folder : folders) {
    const auto path =
        relative.empty() ? std::filesystem::path(folder) : std::filesystem::path(folder) / relative;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return path.string();
  }
  if (folders.empty()) return {};
  return relative.empty() ? folders.front()
                          : (std::filesystem::path(folders.front()) / relative).string();
}

}  // namespace mv::platform
