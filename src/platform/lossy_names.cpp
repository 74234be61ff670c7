/*
 * Splits a path at its slashes and, for each part holding U+FFFD, lists the folder before it,
 * looking for an invalid name whose replaced text equals that part. The first match ends the walk.
 */
#include "platform/lossy_names.h"

#include <string_view>

#include "core/text.h"
#include "platform/folder_listing.h"

namespace mv::platform {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool folder_has_lossy_name(const std::string& folder, std::string_view text) {
  auto opened = OpenFolder::open(folder);
  if (!opened) return false;
  auto reader = opened->reader();
  for (auto batch = reader.next(); !batch.names.empty(); batch = reader.next()) {
    for (const auto& n : batch.names) {
      const std::string_view name(n.name, n.size);
      // Replacing bytes with three-byte characters never shortens a name.
      if (name.size() > text.size() || is_valid_utf8(name)) continue;
      if (lossy_utf8(name) == text) return true;
    }
  }
  return false;
}

}  // namespace

bool path_has_lossy_twin(const std::string& path) {
  if (path.find(kReplacement) == std::string::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part = std::string_view(path).substr(start, end - start);
    if (part.find(kReplacement) != std::string_view::npos) {
      // `start` is just past a slash: in "a/b" the part "b" starts at 2, so its folder is "a". In
      // "/b" it starts at 1, where the same cut would leave an empty folder name.
      const std::string folder = start == 0 ? "." : start == 1 ? "/" : path.substr(0, start - 1);
      if (folder_has_lossy_name(folder, part)) return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace mv::platform
