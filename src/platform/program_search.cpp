#include "platform/program_search.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "lib/messages.h"

namespace mv::platform {

Result<std::string> find_program(const std::string& name) {
  if (name.empty()) return err(os_error_text(ENOENT));
  if (name.find('/') != std::string::npos) return name;
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + (dir.back() == '/' ? "" : "/") + name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return err(os_error_text(ENOENT));
}

Result<std::size_t> read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return err(os_error_text(errno));
  }
}

void enlarge_pipe(int fd, std::size_t bytes) {
  (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
}

Result<bool> wait_readable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (r < 0) return errno == EINTR ? Result<bool>(false) : err(os_error_text(errno));
  return r > 0;
}

}  // namespace mv::platform
