/*
 * Derives the candidate folders from the running executable's path and probes them in order for
 * the resource asked for.
 */
#include "platform/resources.h"

#include <cstdlib>
#include <filesystem>

#include "platform/folders.h"

namespace mv::platform {

std::vector<std::string> resource_folders() {
#ifdef MIRAVANE_TEST_HOOKS
  if (const char* dir = std::getenv("MIRAVANE_TEST_RESOURCE_DIR"); dir && *dir) return {dir};
#endif
  auto exe = current_exe();
  if (!exe) return {};
  const std::filesystem::path bin = std::filesystem::path(*exe).parent_path();
  // An executable at /opt/x/bin/app gives /opt/x/bin/resources, then /opt/x/share/miravane.
  return {(bin / "resources").string(), (bin.parent_path() / "share" / "miravane").string()};
}

std::string resolve_resource(const std::string& relative) {
  const auto folders = resource_folders();
  for (const auto& folder : folders) {
    const auto path =
        relative.empty() ? std::filesystem::path(folder) : std::filesystem::path(folder) / relative;
    // With an error code passed, a folder that can't be looked into counts as a miss and the next
    // is tried; the other overload would throw.
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return path.string();
  }
  if (folders.empty()) return {};
  return relative.empty() ? folders.front()
                          : (std::filesystem::path(folders.front()) / relative).string();
}

}  // namespace mv::platform
