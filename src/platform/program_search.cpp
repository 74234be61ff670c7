/*
 * Finds programs on PATH and provides the steps for reading from a pipe: sizing it, waiting for
 * data and reading it. The waits take nothing out of the pipe, so a read must follow them. Waiting
 * for a fill reports no errors; it just returns early and leaves the next read to meet the end or
 * the failure.
 */
#include "platform/program_search.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "core/messages.h"

namespace mv::platform {

// A name with a slash comes back unchecked, so a missing file shows only when it is started.
Result<std::string> find_program(const std::string& name) {
  if (name.empty()) return err(os_error_text(ENOENT));
  if (name.find('/') != std::string::npos) return name;
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    // Skips empty and relative entries, which would otherwise search the current folder.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + (dir.back() == '/' ? "" : "/") + name;
      struct stat st {};
      // Folders carry execute bits too, so access alone would accept one.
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

// May return fewer bytes than asked for; 0 means the end of the data.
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

std::optional<std::size_t> pipe_capacity(int fd) {
  const int size = ::fcntl(fd, F_GETPIPE_SZ);
  if (size <= 0) return std::nullopt;
  return static_cast<std::size_t>(size);
}

namespace {

// True while the pipe may still get data: no hang-up or error is pending.
bool pipe_open(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // A signal also ends the wait here, so the caller merely reads sooner.
  if (::poll(&p, 1, timeout_ms) < 0) return false;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

}  // namespace

void wait_pipe_fill(int fd, std::size_t bytes, std::chrono::milliseconds limit) {
  using std::chrono::microseconds;
  using Clock = std::chrono::steady_clock;
  // Until the first data the wait is the read's own, however long the writer takes.
  if (!pipe_open(fd, -1)) return;
  const auto deadline = Clock::now() + limit;
  auto last_time = Clock::now();
  std::size_t last_held = 0;
  for (;;) {
    int held = 0;
    if (::ioctl(fd, FIONREAD, &held) < 0 || held < 0) return;
    const auto now = Clock::now();
    // A target above the pipe's capacity is never reached and costs the full limit.
    if (static_cast<std::size_t>(held) >= bytes || now >= deadline) return;
    // Sleeps about as long as the writer needs for the rest at the pace seen last.
    auto pause = microseconds(1000);
    // Counts 0 instead of wrapping around when the pipe holds less than last time.
    const std::size_t added =
        static_cast<std::size_t>(held) - std::min<std::size_t>(held, last_held);
    if (added > 0) {
      const double per_byte =
          static_cast<double>(std::chrono::duration_cast<microseconds>(now - last_time).count()) /
          static_cast<double>(added);
      // If 16384 bytes came in 1000 µs and 49152 are still due, this sleeps 3000 µs.
      pause = microseconds(std::llround(per_byte * static_cast<double>(bytes - held)));
    }
    const auto left = std::chrono::duration_cast<microseconds>(deadline - now);
    // At least 500 µs, to avoid spinning, but never past the deadline; the inner min keeps the
    // lower bound within the upper, as clamp requires.
    pause = std::clamp(pause, std::min(microseconds(500), left), left);
    last_held = static_cast<std::size_t>(held);
    last_time = now;
    std::this_thread::sleep_for(pause);
    if (!pipe_open(fd, 0)) return;
  }
}

// True also on a hang-up or error, which the next read then reports; false means a timeout or an
// interrupting signal.
Result<bool> wait_readable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (r < 0) return errno == EINTR ? Result<bool>(false) : err(os_error_text(errno));
  return r > 0;
}

}  // namespace mv::platform
