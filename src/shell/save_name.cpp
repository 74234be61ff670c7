#include "shell/save_name.h"

#include <algorithm>
#include <cctype>

namespace mv::shell {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The base name's text after its last dot; empty for no dot, a leading-only dot or a final dot.
std::string extension_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = base.find_last_of('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == base.size()) return {};
  return lower(base.substr(dot + 1));
}

}  // namespace

std::string save_name_for_filter(const std::string& path,
                                 const std::vector<std::string>& extensions) {
  if (extensions.empty() || path.empty() || path.back() == '/') return path;
  const std::string ext = extension_of(path);
  for (const auto& allowed : extensions) {
    if (allowed == "*") return path;
    if (!ext.empty() && lower(allowed) == ext) return path;
  }
  const std::string& first = extensions.front();
  return path + (path.back() == '.' ? "" : ".") + first;
}

}  // namespace mv::shell
