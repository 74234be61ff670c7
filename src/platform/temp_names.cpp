/*
 * Names temporaries and opens unnamed files; a result with neither descriptor nor error tells the
 * caller to use a named file.
 */
#include "platform/temp_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace mv::platform {

std::filesystem::path unique_temp_path(const std::filesystem::path& folder, const std::string& stem,
                                       const std::string& tag, const std::string& ext) {
  // Shared by all threads, so each call gets its own number: pid 42 with stem "a", tag "t" and ext
  // "x" first gives "a.t42-1.x".
  static std::atomic<unsigned long> counter{0};
  const unsigned long n = ++counter;
  return folder /
         (stem + "." + tag + std::to_string(::getpid()) + "-" + std::to_string(n) + "." + ext);
}

std::string proc_fd_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

UnnamedFile open_unnamed_file(int dir, const char* path) {
  UnnamedFile out;
  // O_EXCL is left out because it would forbid linking the file to a name later.
  out.fd.reset(::openat(dir, path, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (out.fd.valid()) {
    // An unnamed file can only be named through /proc.
    if (::access("/proc/self/fd", F_OK) != 0) out.fd.reset();
    return out;
  }
  // What file systems without unnamed files answer.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
    out.error = errno;
  return out;
}

}  // namespace mv::platform
