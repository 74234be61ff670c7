/*
 * Mounts a tmpfs of limited size over a fresh temporary folder and can fill it up to a chosen
 * remainder. An object exists only once the mount has succeeded, so its destructor can unmount
 * first and then remove the folder, which can't be removed while it is a mount point.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "platform/file_io.h"
#include "platform/process.h"

namespace mv::test {

namespace fs = std::filesystem;

std::unique_ptr<SmallDisk> SmallDisk::mount(std::uint64_t bytes) {
  std::string folder = (fs::temp_directory_path() / "mv-small-disk-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return nullptr;
  // Open to every user, so a test may drop to another one and still create files.
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    ::rmdir(folder.c_str());
    return nullptr;
  }
  return std::unique_ptr<SmallDisk>(new SmallDisk(folder));
}

SmallDisk::~SmallDisk() {
  ::umount2(path_.c_str(), MNT_DETACH);
  ::rmdir(path_.c_str());
}

bool SmallDisk::leave_free(std::uint64_t left) const {
  struct statvfs vfs {};
  if (::statvfs(path_.c_str(), &vfs) != 0) return false;
  // With 256 free blocks of 4096 bytes, 1048576 bytes are free; a `left` of 4096 makes a filler of
  // 1044480.
  const std::uint64_t free_bytes = std::uint64_t{vfs.f_bavail} * vfs.f_bsize;
  if (free_bytes < left) return false;
  platform::UniqueFd fd(
      ::open((path_ / "filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  return fd.valid() &&
         platform::write_all_bytes(fd.get(), std::string(free_bytes - left, 'f')).ok();
}

}  // namespace mv::test
