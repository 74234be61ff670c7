/*
 * Hands out what a descriptor delivers either line by line or as one text. The line reader keeps
 * undelivered bytes in its buffer between calls, so one read can serve many lines.
 */
#include "platform/line_reader.h"

#include <unistd.h>

#include <cerrno>

#include "core/messages.h"

namespace mv::platform {

Result<std::optional<std::string>> FdLineReader::next_line() {
  for (;;) {
    const auto nl = buffer_.find('\n', start_);
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(start_, nl - start_);
      start_ = nl + 1;
      return std::optional<std::string>(std::move(line));
    }
    if (eof_) {
      if (start_ >= buffer_.size()) return std::optional<std::string>();
      std::string line = buffer_.substr(start_);
      start_ = buffer_.size();
      return std::optional<std::string>(std::move(line));
    }
    // Reached only once no full line is left, so the handed-out part is dropped once per read, not
    // once per line.
    buffer_.erase(0, start_);
    start_ = 0;
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      // The next turn hands out a last line without a line break before the end is told.
      eof_ = true;
    } else if (errno != EINTR) {
      return err(os_error_text(errno));
    }
  }
}

PartialRead read_until_end(int fd) {
  PartialRead out;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      out.text.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      out.failed = true;
      return out;
    }
  }
}

}  // namespace mv::platform
