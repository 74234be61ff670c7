/*
 * Stamps taken by path and by descriptor go through one conversion, so the two kinds can be
 * compared. Whether a stamp tells every rewrite is asked separately, of the file system. No state
 * is kept between calls.
 */
#include "platform/file_access.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>

#include "core/messages.h"

namespace mv::platform {

namespace {

FileStamp stamp_of_stat(const struct stat& st) {
  FileStamp stamp;
  stamp.dev = static_cast<std::uint64_t>(st.st_dev);
  stamp.ino = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
  // 2'000'000'005.
  stamp.mtime_ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  stamp.ctime_ns =
      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return stamp;
}

bool keeps_change_times(const struct statfs& fs) {
  return fs.f_type != FUSE_SUPER_MAGIC && fs.f_type != EXFAT_SUPER_MAGIC &&
         fs.f_type != MSDOS_SUPER_MAGIC;
}

}  // namespace

Result<FileStamp> file_stamp(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_err(errno);
  return stamp_of_stat(st);
}

Result<FileStamp> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_err(errno);
  return stamp_of_stat(st);
}

bool change_times_tell(const std::string& path) {
  struct statfs fs {};
  // A failed query answers false, the same as a file system whose change times don't tell.
  return ::statfs(path.c_str(), &fs) == 0 && keeps_change_times(fs);
}

bool change_times_tell(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && keeps_change_times(fs);
}

Result<std::size_t> read_at(int fd, void* out, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<char*>(out);
  std::size_t done = 0;
  while (done < size) {
    // A short read goes on where it stopped: with 4 of 10 bytes in, the next asks for 6 at
    // `offset` + 4. The descriptor's own position stays unmoved.
    const ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes already read are not reported: the caller gets only the error.
      return os_err(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace mv::platform
