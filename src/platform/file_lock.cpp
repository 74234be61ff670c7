#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/messages.h"
#include "platform/file_io.h"

namespace mv::platform {

namespace {

bool names_same_file(const std::filesystem::path& path, int fd) {
  struct stat at_path {
  }, held{};
  if (::lstat(path.c_str(), &at_path) != 0 || ::fstat(fd, &held) != 0) return false;
  return at_path.st_dev == held.st_dev && at_path.st_ino == held.st_ino;
}

int lock_exclusive(int fd, bool wait) {
  for (;;) {
    if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

Result<FileLock> FileLock::create_locked(const std::filesystem::path& path) {
  // Another process may take a lock on the new file and remove it before ours is held: then
  // the name is free again and is made once more.
  for (int attempt = 0; attempt < 8; ++attempt) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valid()) return err(os_error_text(errno));
    if (int e = lock_exclusive(fd.get(), true); e != 0) {
      ::unlink(path.c_str());
      return err(os_error_text(e));
    }
    if (names_same_file(path, fd.get())) return FileLock(path, std::move(fd));
  }
  return err(os_error_text(EAGAIN));
}

Result<std::optional<FileLock>> FileLock::try_lock(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return err(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return err(os_error_text(EINVAL));
  const int e = lock_exclusive(fd.get(), false);
  if (e == EWOULDBLOCK) return std::optional<FileLock>();
  if (e != 0) return err(os_error_text(e));
  return std::optional<FileLock>(FileLock(path, std::move(fd)));
}

Result<std::optional<UniqueFd>> try_lock_folder(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return err(os_error_text(errno));
  const int e = lock_exclusive(fd.get(), false);
  if (e == EWOULDBLOCK) return std::optional<UniqueFd>();
  if (e != 0) return err(os_error_text(e));
  return std::optional<UniqueFd>(std::move(fd));
}

Status FileLock::remove() {
  if (!names_same_file(path_, fd_.get())) return err(os_error_text(ENOENT));
  if (::unlink(path_.c_str()) != 0) return err(os_error_text(errno));
  return ok_status();
}

Status FileLock::write(std::string_view bytes) {
  return write_all_bytes(fd_.get(), bytes);
}

Status FileLock::rewrite_from(std::uint64_t at, std::string_view bytes) {
  if (::lseek(fd_.get(), static_cast<off_t>(at), SEEK_SET) < 0) return err(os_error_text(errno));
  if (auto w = write_all_bytes(fd_.get(), bytes); !w) return w;
  if (::ftruncate(fd_.get(), static_cast<off_t>(at + bytes.size())) != 0) {
    return err(os_error_text(errno));
  }
  return ok_status();
}

bool lock_new_file(int dir, const std::string& name, int fd) {
  // Held by another: a sweep that removes the file, or a process that may hold it for as long
  // as it likes, which leaves the name to it.
  if (const int e = lock_exclusive(fd, false); e != 0) return e != EWOULDBLOCK;
  struct stat at_name {
  }, held{};
  if (::fstatat(dir, name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) != 0) return errno != ENOENT;
  if (::fstat(fd, &held) != 0) return true;
  return at_name.st_dev == held.st_dev && at_name.st_ino == held.st_ino;
}

bool remove_unlocked_file(int dir, const std::string& name,
                          const std::function<bool(int fd)>& is_it) {
  UniqueFd fd(
      ::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  struct stat held {
  }, there{};
  if (!fd.valid() || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) || !is_it(fd.get())) {
    return false;
  }
  if (lock_exclusive(fd.get(), false) != 0) return false;
  // Still the file that was locked: the name may have gone to another meanwhile.
  if (::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
      there.st_dev != held.st_dev || there.st_ino != held.st_ino) {
    return false;
  }
  // Closed first: a FUSE driver keeps a removed file that is still open under a hidden name. A
  // writer that made the file and locks it only now finds it gone from its name.
  fd.reset();
  return ::unlinkat(dir, name.c_str(), 0) == 0;
}

}  // namespace mv::platform
