#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "lib/messages.h"
#include "platform/process.h"

namespace mv::platform {

namespace {

Status write_whole(int fd, std::string_view bytes) {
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

// What a save says about an existing target that is not a regular file.
Error not_regular(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? os_err(EISDIR) : err(kNotRegularFileText);
}

// A kind of file system or kernel without unnamed temporary files.
bool tmpfile_unsupported(int code) {
  return code == EOPNOTSUPP || code == EISDIR || code == EINVAL || code == ENOENT;
}

// A folder we may not create files in: the file is then written in place.
bool folder_refused(int code) {
  return code == EACCES || code == EPERM || code == EROFS;
}

// An unnamed file in `folder`; it vanishes with its descriptor unless it is given a name.
UniqueFd open_unnamed_file(const std::string& folder, int& code) {
  UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  code = fd.valid() ? 0 : errno;
  return fd;
}

// Gives the unnamed file a fresh hidden name beside the target; the name is the caller's to
// rename or remove.
Result<std::string> name_unnamed_file(int fd, const std::string& folder) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  static std::atomic<unsigned long> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name =
        folder + "/.miravane-save-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return name;
    }
    if (errno != EEXIST) return os_err(errno);
  }
  return os_err(EEXIST);
}

// Writes the bytes, then makes the file's owner and mode those of `st` (when given).
enum class Fill { Done, OwnerLost };
Result<Fill> fill_file(int fd, std::string_view bytes, const struct stat* st) {
  if (st) {
    if ((st->st_uid != ::geteuid() || st->st_gid != ::getegid()) &&
        ::fchown(fd, st->st_uid, st->st_gid) != 0) {
      return Fill::OwnerLost;
    }
    if (::fchmod(fd, st->st_mode & 07777) != 0) return os_err(errno);
  }
  if (auto w = write_whole(fd, bytes); !w) return std::move(w).take_error();
  if (::fsync(fd) != 0) return os_err(errno);
  return Fill::Done;
}

void sync_folder(const std::string& folder) {
  // The rename itself lasts only once the folder is synced; a failure here loses nothing.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

// The outcome of one way of replacing: done, or try writing in place instead.
enum class Replaced { Done, InPlace, NoUnnamedFile };

// Writes into an unnamed file in the target's folder, names it only once complete and renames
// it over the target: a save cut short leaves nothing behind.
Result<Replaced> replace_through_unnamed(const std::string& target, std::string_view bytes,
                                         const struct stat* st) {
  const std::string folder = folder_of(target);
  int code = 0;
  UniqueFd fd = open_unnamed_file(folder, code);
  if (!fd.valid()) {
    if (tmpfile_unsupported(code)) return Replaced::NoUnnamedFile;
    if (folder_refused(code)) return Replaced::InPlace;
    return os_err(code);
  }
  auto filled = fill_file(fd.get(), bytes, st);
  if (!filled) return std::move(filled).take_error();
  if (*filled == Fill::OwnerLost) return Replaced::InPlace;
  if (!st) {
    // A new file: the name is given directly, and never replaces one that appeared meanwhile.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) return Replaced::NoUnnamedFile;
      return os_err(errno);
    }
    sync_folder(folder);
    return Replaced::Done;
  }
  auto named = name_unnamed_file(fd.get(), folder);
  if (!named) {
    if (::access("/proc/self/fd", F_OK) != 0) return Replaced::NoUnnamedFile;
    return std::move(named).take_error();
  }
  TempName temp{*named};
  if (::rename(temp.path.c_str(), target.c_str()) != 0) return os_err(errno);
  temp.path.clear();
  sync_folder(folder);
  return Replaced::Done;
}

// A new file created under its own name, removed again when it can't be completed.
Status create_new_file(const std::string& target, std::string_view bytes) {
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.valid()) return os_err(errno);
  TempName partial{target};
  auto filled = fill_file(fd.get(), bytes, nullptr);
  if (!filled) return std::move(filled).take_error();
  if (::close(fd.release()) != 0) return os_err(errno);
  partial.path.clear();
  return ok_status();
}

// The same through a named temporary file, removed on every way out but success.
Result<Replaced> replace_through_named(const std::string& target, std::string_view bytes,
                                       const struct stat* st) {
  if (!st) {
    auto created = create_new_file(target, bytes);
    if (!created) return std::move(created).take_error();
    return Replaced::Done;
  }
  const std::string folder = folder_of(target);
  TempName temp{folder + "/.miravane-save-XXXXXX"};
  UniqueFd fd(::mkostemp(temp.path.data(), O_CLOEXEC));
  if (!fd.valid()) {
    const int code = errno;
    temp.path.clear();
    if (folder_refused(code)) return Replaced::InPlace;
    return os_err(code);
  }
  auto filled = fill_file(fd.get(), bytes, st);
  if (!filled) return std::move(filled).take_error();
  if (*filled == Fill::OwnerLost) return Replaced::InPlace;
  if (::close(fd.release()) != 0) return os_err(errno);
  if (::rename(temp.path.c_str(), target.c_str()) != 0) return os_err(errno);
  temp.path.clear();
  sync_folder(folder);
  return Replaced::Done;
}

}  // namespace

Result<OpenedFile> open_regular_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return os_err(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_err(errno);
  if (!S_ISREG(st.st_mode)) return not_regular(st);
  // Reads of a regular file never wait anyway; later readers get the usual blocking mode.
  if (::fcntl(fd.get(), F_SETFL, O_RDONLY) != 0) return os_err(errno);
  return OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

Result<LimitedRead> read_file_limited(const std::string& path, std::uint64_t limit) {
  auto opened = open_regular_file(path);
  if (!opened) return std::move(opened).take_error();
  LimitedRead out;
  if (opened->size > limit) {
    out.too_large = true;
    return out;
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(opened->fd.get(), buf, sizeof buf);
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
  // Opened without waiting and checked before anything is cut: a pipe, a device or a folder
  // at the target is refused, never waited on or truncated.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd.valid()) return errno == ENXIO ? err(kNotRegularFileText) : os_err(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_err(errno);
  if (!S_ISREG(st.st_mode)) return not_regular(st);
  if (::fcntl(fd.get(), F_SETFL, 0) != 0) return os_err(errno);
  if (::ftruncate(fd.get(), 0) != 0) return os_err(errno);
  auto written = write_whole(fd.get(), bytes);
  if (!written) return written;
  if (::close(fd.release()) != 0) return os_err(errno);
  return ok_status();
}

Status replace_file_contents(const std::string& path, std::string_view bytes) {
  struct stat st {};
  const bool existed = ::stat(path.c_str(), &st) == 0;
  if (!existed && errno != ENOENT) return os_err(errno);
  if (existed && !S_ISREG(st.st_mode)) return not_regular(st);
  struct stat link {};
  if (!existed && ::lstat(path.c_str(), &link) == 0) {
    // A dangling link: written through, as a plain save does.
    return write_file_in_place(path, bytes);
  }
  if (existed && st.st_nlink > 1) return write_file_in_place(path, bytes);

  std::string target = path;
  if (existed) {
    auto resolved = resolved_path(path);
    if (!resolved) return std::move(resolved).take_error();
    target = std::move(*resolved);
  }
  const struct stat* keep = existed ? &st : nullptr;
  auto replaced = replace_through_unnamed(target, bytes, keep);
  if (replaced && *replaced == Replaced::NoUnnamedFile) {
    replaced = replace_through_named(target, bytes, keep);
  }
  if (!replaced) return std::move(replaced).take_error();
  if (*replaced == Replaced::InPlace) return write_file_in_place(path, bytes);
  return ok_status();
}

}  // namespace mv::platform
