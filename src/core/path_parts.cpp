/*
 * Works on path text alone and never asks the file system, so ".." counts as an ordinary
 * component.
 */
#include "core/path_parts.h"

#include <vector>

namespace mv {

std::optional<std::string> path_parent(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    // "." counts only as the first component of a relative path.
    if (!part.empty() && (part != "." || (!rooted && parts.empty() && i == 0))) {
      // "a//b/./c/" leaves a, b and c, so the parent is "a/b"; "./a" keeps its leading "." and
      // gives ".".
      parts.push_back(part);
    }
    i = slash + 1;
  }
  if (parts.empty()) return std::nullopt;
  if (parts.size() == 1 && parts[0] == "." && !rooted) return std::nullopt;
  parts.pop_back();
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  return out;
}

std::string join_name(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // An empty folder adds no separator, so the empty parent of "a" joins back to "a", not "/a".
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name);
  return out;
}

std::string strip_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace mv
