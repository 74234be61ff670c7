// Folders nested deeper than a whole path may reach, for the file tests.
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
