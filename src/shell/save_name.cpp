/*
 * Works out what a save dialog starts with and which path it finally writes, by plain string
 * handling plus a few folder lookups. Both public functions rest on the same split of a path into
 * folder, base name and extension, so they agree on what counts as an extension. Extensions are
 * compared in lower case and without their dot. Nothing is kept between calls, and the disk is
 * consulted just for the starting folder.
 */
#include "shell/save_name.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "file_browser/media_kinds.h"
#include "platform/folders.h"
#include "platform/user_dirs.h"

namespace mv::shell {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Index just past the last slash, or 0 without one: "/a/b.txt" gives 3. A path ending in a slash
// gives its own length, hence an empty name.
std::string::size_type base_start(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// Where the base name's extension starts (its dot); npos for no dot, a leading-only dot or a
// final dot.
std::string::size_type extension_dot(const std::string& path) {
  const auto start = base_start(path);
  const auto dot = path.find_last_of('.');
  // The comparison with start also drops a dot that belongs to a folder: in "/a.b/c" the dot is at
  // 2 and the name starts at 5.
  if (dot == std::string::npos || dot <= start || dot + 1 == path.size()) return std::string::npos;
  return dot;
}

std::string extension_of(const std::string& path) {
  const auto dot = extension_dot(path);
  return dot == std::string::npos ? std::string() : lower(path.substr(dot + 1));
}

// Expects ext in lower case already, as extension_of returns it; only the filter's side is lowered
// here. An empty ext matches no filter.
bool holds(const FileFilter& filter, const std::string& ext) {
  return !ext.empty() && std::any_of(filter.extensions.begin(), filter.extensions.end(),
                                     [&](const std::string& e) { return lower(e) == ext; });
}

bool takes_any_name(const FileFilter& filter) {
  return filter.extensions.empty() || std::find(filter.extensions.begin(), filter.extensions.end(),
                                                "*") != filter.extensions.end();
}

bool is_media_extension(const std::string& ext) {
  return is_video_extension(ext) || is_audio_extension(ext) || is_image_extension(ext);
}

bool is_folder(const std::string& path) {
  // With the error code, a path that cannot be examined counts as no folder instead of throwing.
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

std::string documents_else_home() {
  if (auto documents = platform::user_dir(platform::UserDir::Documents);
      documents && is_folder(*documents)) {
    return *documents;
  }
  auto home = platform::home_dir();
  return home ? *home : std::string("/");
}

}  // namespace

SaveDialogStart save_dialog_start(const std::string& default_path,
                                  const std::vector<FileFilter>& filters) {
  SaveDialogStart start;
  const auto name_at = base_start(default_path);
  start.name = default_path.substr(name_at);
  // The trailing slash is cut except for the root: "/a/x.png" has name_at 3 and gives "/a", while
  // "/x.png" has name_at 1 and keeps "/".
  const std::string folder =
      name_at > 0 ? default_path.substr(0, name_at > 1 ? name_at - 1 : 1) : "";
  start.folder = !folder.empty() && folder.front() == '/' && is_folder(folder)
                     ? folder
                     : documents_else_home();
  const std::string ext = extension_of(start.name);
  // The first match wins; without one, start.filter keeps its default of 0.
  for (std::size_t i = 0; i < filters.size(); ++i) {
    if (holds(filters[i], ext)) {
      start.filter = static_cast<int>(i);
      break;
    }
  }
  return start;
}

std::string save_name_for_filter(const std::string& path, const std::vector<FileFilter>& filters,
                                 int selected) {
  if (selected < 0 || selected >= static_cast<int>(filters.size())) return path;
  const FileFilter& filter = filters[static_cast<std::size_t>(selected)];
  // An empty extension list returns here, so the front() below has an element to read.
  if (takes_any_name(filter) || path.empty() || path.back() == '/') return path;
  const std::string ext = extension_of(path);
  // All filters are asked, not just the selected one: "a.jpg" stays under a PNG filter if another
  // filter lists jpg.
  if (std::any_of(filters.begin(), filters.end(),
                  [&](const FileFilter& f) { return holds(f, ext); })) {
    return path;
  }
  const std::string& first = filter.extensions.front();
  if (is_media_extension(ext)) return path.substr(0, extension_dot(path) + 1) + first;
  // A final dot is reused, so "out." becomes "out.png" and not "out..png".
  return path + (path.back() == '.' ? "" : ".") + first;
}

}  // namespace mv::shell
