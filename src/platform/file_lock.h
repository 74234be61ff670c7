// Whole-file advisory locks (flock) that mark a file as still being written, for folders that
// several processes share and prune: a lock goes when its holder closes it or dies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/process.h"

namespace mv::platform {

class FileLock {
 public:
  // Creates `path`, which must not exist yet, and holds its lock from the start.
  static Result<FileLock> create_locked(const std::filesystem::path& path);
  // Takes the lock of an existing regular file without waiting; none while another holds it.
  static Result<std::optional<FileLock>> try_lock(const std::filesystem::path& path);

  // Removes the path while it still names the locked file.
  Status remove();
  // Writes `bytes` into a file made by create_locked.
  Status write(std::string_view bytes);
  // Writes `bytes` at `at` and cuts the file after them.
  Status rewrite_from(std::uint64_t at, std::string_view bytes);

 private:
  FileLock(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  UniqueFd fd_;
};

// Takes the lock of an existing folder (links not followed) without waiting, for a job that
// owns what it makes there while the answered descriptor stays open; none while another holds
// it.
Result<std::optional<UniqueFd>> try_lock_folder(const std::filesystem::path& path);

// Takes the lock of `fd`, the file its caller just made as `name` in the open folder `dir`, without
// waiting; answers whether the file is the caller's to use: locked, and still under the name (a
// sweep may have removed it before the lock was held). A file system without locks leaves it
// unlocked.
bool lock_new_file(int dir, const std::string& name, int fd);
// Removes the regular file `name` from the open folder `dir` (never through a link) where `is_it`
// says the file opened there is the one meant, no one holds its lock and the name still names it
// then; answers whether it went.
bool remove_unlocked_file(int dir, const std::string& name,
                          const std::function<bool(int fd)>& is_it);

}  // namespace mv::platform
