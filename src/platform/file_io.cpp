#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/messages.h"
#include "platform/process.h"

namespace mv::platform {

Status write_all_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_err(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok_status();
}

Error not_regular_file_error(unsigned int mode) {
  return S_ISDIR(mode) ? os_err(EISDIR) : err(kNotRegularFileText);
}

Result<OpenedFile> open_regular_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return os_err(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_err(errno);
  if (!S_ISREG(st.st_mode)) return not_regular_file_error(st.st_mode);
  // Reads of a regular file never wait anyway; later readers get the usual blocking mode.
  if (::fcntl(fd.get(), F_SETFL, O_RDONLY) != 0) return os_err(errno);
  return OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

Result<LimitedRead> read_file_limited(const std::string& path, std::uint64_t limit) {
  auto opened = open_regular_file(path);
  if (!opened) return std::move(opened).take_error();
  LimitedRead out;
  if (auto stamp = file_stamp(opened->fd.get())) out.stamp = *stamp;
  if (opened->size > limit) {
    out.too_large = true;
    return out;
  }
  // Read in place into room for the size found (one byte more shows a file that grew); a
  // long file appended piece by piece is copied again at every growth.
  std::string bytes(static_cast<size_t>(opened->size) + 1, '\0');
  size_t have = 0;
  for (;;) {
    if (have == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t n = ::read(opened->fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_err(errno);
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
    if (have > limit) {
      out.too_large = true;
      return out;
    }
  }
  bytes.resize(have);
  out.bytes = std::move(bytes);
  return out;
}

Status write_file_in_place(const std::string& path, std::string_view bytes) {
  // Opened without waiting and checked before anything is cut: a pipe, a device or a folder
  // at the target is refused, never waited on or truncated.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd.valid()) return errno == ENXIO ? err(kNotRegularFileText) : os_err(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_err(errno);
  if (!S_ISREG(st.st_mode)) return not_regular_file_error(st.st_mode);
  if (::fcntl(fd.get(), F_SETFL, 0) != 0) return os_err(errno);
  if (::ftruncate(fd.get(), 0) != 0) return os_err(errno);
  auto written = write_all_bytes(fd.get(), bytes);
  if (!written) return written;
  if (::close(fd.release()) != 0) return os_err(errno);
  return ok_status();
}

}  // namespace mv::platform
