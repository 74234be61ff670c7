#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "lib/messages.h"
#include "platform/process.h"

namespace mv::platform {

namespace {

Error os_err(int code) {
  return err(os_error_text(code));
}

Status write_all(int fd, std::string_view bytes) {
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

Status sync_and_close(UniqueFd fd) {
  if (::fsync(fd.get()) != 0) return os_err(errno);
  if (::close(fd.release()) != 0) return os_err(errno);
  return ok_status();
}

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Resolves every link so the rename replaces the file itself, never a link on the way.
Result<std::string> resolved_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return os_err(errno);
  return std::string(real.get());
}

// Removes the temporary file unless it was renamed into place.
struct TempName {
  std::string path;
  ~TempName() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

Status write_new_file(const std::string& path, std::string_view bytes, bool& existed) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    if (errno == EEXIST) {
      existed = true;
      return ok_status();
    }
    return os_err(errno);
  }
  auto written = write_all(fd.get(), bytes);
  if (written) written = sync_and_close(std::move(fd));
  if (!written) ::unlink(path.c_str());
  return written;
}

}  // namespace

Result<LimitedRead> read_file_limited(const std::string& path, std::uint64_t limit) {
  // Non-blocking, so a FIFO put in the file's place cannot hold the caller.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return os_err(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_err(errno);
  if (!S_ISREG(st.st_mode)) return os_err(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  LimitedRead out;
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    out.too_large = true;
    return out;
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_err(errno);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > limit) {
      out.too_large = true;
      return out;
    }
  }
  out.bytes = std::move(bytes);
  return out;
}

Status write_file_in_place(const std::string& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return os_err(errno);
  auto written = write_all(fd.get(), bytes);
  if (!written) return written;
  if (::close(fd.release()) != 0) return os_err(errno);
  return ok_status();
}

Status replace_file_contents(const std::string& path, std::string_view bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return os_err(errno);
    bool existed = false;
    auto created = write_new_file(path, bytes, existed);
    // A dangling link, or a file that appeared meanwhile: written through, as a plain save does.
    if (!created || !existed) return created;
    return write_file_in_place(path, bytes);
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return write_file_in_place(path, bytes);

  auto target = resolved_path(path);
  if (!target) return std::move(target).take_error();
  TempName temp{folder_of(*target) + "/.miravane-save-XXXXXX"};
  UniqueFd fd(::mkostemp(temp.path.data(), O_CLOEXEC));
  if (!fd.valid()) {
    const int code = errno;
    temp.path.clear();
    if (code == EACCES || code == EPERM || code == EROFS) return write_file_in_place(path, bytes);
    return os_err(code);
  }
  if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
      ::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
    // Replacing would hand the file to us; keep its owner by writing in place.
    return write_file_in_place(path, bytes);
  }
  if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return os_err(errno);
  if (auto w = write_all(fd.get(), bytes); !w) return w;
  if (auto s = sync_and_close(std::move(fd)); !s) return s;
  if (::rename(temp.path.c_str(), target->c_str()) != 0) return os_err(errno);
  temp.path.clear();
  // The rename itself lasts only once the folder is synced; a failure here loses nothing.
  UniqueFd dir(::open(folder_of(*target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return ok_status();
}

}  // namespace mv::platform
