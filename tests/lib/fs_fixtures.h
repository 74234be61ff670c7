// File-system fixtures shared by the file tests: a tree's snapshot, and folders nested deeper than
// a whole path may reach.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/process.h"
#include "support/test_support.h"

namespace mv::test {

// The entry at `root` (as ".") and every entry below it, links not followed: its kind and its
// content (a long one by size and hash) or link text. Empty when nothing is there.
inline std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  auto add = [&](const fs::path& p, const std::string& key) {
    const auto st = fs::symlink_status(p);
    std::string value = "other";
    if (fs::is_directory(st)) value = "dir";
    if (fs::is_symlink(st)) value = "link " + fs::read_symlink(p).string();
    if (fs::is_regular_file(st)) {
      const std::string content = read_file(p);
      value = content.size() < 100 ? "file " + content
                                   : fmt::format("file of {} bytes, hash {:x}", content.size(),
                                                 std::hash<std::string>{}(content));
    }
    out[key] = value;
  };
  if (!fs::exists(fs::symlink_status(root))) return out;
  add(root, ".");
  if (!fs::is_directory(fs::symlink_status(root))) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    add(e.path(), fs::relative(e.path(), root).string());
  }
  return out;
}

// Far more levels than a process may hold open files by default.
inline constexpr int kDeepLevels = 2000;

// Opens `levels` nested folders "d" below `root` one by one, since the whole path is too long for
// one call; with `make`, creates each first.
inline platform::UniqueFd open_deep(const std::filesystem::path& root, int levels, bool make) {
  platform::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < levels && fd.valid(); ++i) {
    if (make) ::mkdirat(fd.get(), "d", 0777);
    fd = platform::UniqueFd(::openat(fd.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  return fd;
}

// GNU rm removes a tree of any depth; it tidies up after a deep case that failed.
inline void remove_deep(const std::filesystem::path& root) {
  if (std::filesystem::exists(std::filesystem::symlink_status(root))) {
    (void)platform::run_captured({"rm", "-rf", root.string()});
  }
}

}  // namespace mv::test
