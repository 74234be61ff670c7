#include "platform/folder_road.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "core/messages.h"
#include "platform/system_folders.h"

namespace mv::platform {

FolderRoad::FolderRoad(Level start) {
  levels_.push_back(std::move(start));
}

Result<FolderRoad> FolderRoad::start(UniqueFd folder) {
  struct stat st {};
  if (!folder.valid() || ::fstat(folder.get(), &st) != 0) return os_err(errno);
  Level level;
  level.dev = st.st_dev;
  level.ino = st.st_ino;
  level.fd = std::move(folder);
  return FolderRoad(std::move(level));
}

int FolderRoad::fd() const {
  const Level& top = levels_.back();
  return top.dir ? ::dirfd(top.dir.get()) : top.fd.get();
}

void FolderRoad::close_level(Level& level) {
  if (level.dir) {
    // The listing can't be resumed after a re-open, so what it still holds is read now.
    while (dirent* e = next_entry(level.dir.get())) level.rest.push_back({e->d_name, e->d_type});
    level.rest_error = errno;
    level.dir.reset();
  }
  level.fd.reset();
}

Status FolderRoad::down(const std::string& name) {
  auto entered = enter(name, false);
  if (!entered) return std::move(entered).take_error();
  return ok_status();
}

Result<bool> FolderRoad::down_on_device(const std::string& name) {
  return enter(name, true);
}

Result<bool> FolderRoad::enter(const std::string& name, bool on_device) {
  // A mount's root is passed over before it is opened, which its drive would have to answer (a
  // stopped driver never does); one swapped in after this look is caught once opened, below.
  struct statx sx {};
  if (on_device &&
      ::statx(fd(), name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
              STATX_TYPE, &sx) == 0 &&
      (sx.stx_attributes_mask & sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
    return false;
  }
  UniqueFd sub(::openat(fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub.valid()) return os_err(errno);
  struct stat st {};
  if (::fstat(sub.get(), &st) != 0) return os_err(errno);
  // Judged on the folder opened, so that one swapped in after a look at its name can't pass.
  if (on_device && on_other_device(sub.get(), st, levels_.back().dev)) return false;
  Level level;
  level.name = name;
  level.dev = st.st_dev;
  level.ino = st.st_ino;
  level.fd = std::move(sub);
  levels_.push_back(std::move(level));
  if (levels_.size() - first_open_ > kOpenLevels) close_level(levels_[first_open_++]);
  return true;
}

Status FolderRoad::up() {
  if (levels_.size() < 2) return os_err(EINVAL);
  const std::size_t parent_index = levels_.size() - 2;
  Level& parent = levels_[parent_index];
  if (!is_open(parent)) {
    UniqueFd reopened(::openat(fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!reopened.valid()) return os_err(errno);
    struct stat st {};
    if (::fstat(reopened.get(), &st) != 0) return os_err(errno);
    if (st.st_dev != parent.dev || st.st_ino != parent.ino) return err(kFolderMovedText);
    parent.fd = std::move(reopened);
    first_open_ = parent_index;
  }
  levels_.pop_back();
  return ok_status();
}

bool FolderRoad::next(RoadEntry& entry, int& error) {
  Level& top = levels_.back();
  error = 0;
  if (!top.listed) {
    top.listed = true;
    DIR* dir = ::fdopendir(top.fd.get());
    if (!dir) {
      top.rest_error = errno;  // the folder stays open for fd() and up()
    } else {
      top.fd.release();
      top.dir.reset(dir);
    }
  }
  if (top.dir) {
    if (dirent* e = next_entry(top.dir.get())) {
      entry = {e->d_name, e->d_type};
      return true;
    }
    error = errno;
    return false;
  }
  if (top.next_rest < top.rest.size()) {
    entry = std::move(top.rest[top.next_rest++]);
    return true;
  }
  error = top.rest_error;
  return false;
}

}  // namespace mv::platform
