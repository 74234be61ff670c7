#include "platform/system_folders.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>

#include "core/path_parts.h"
#include "platform/answer_in_time.h"
#include "platform/folders.h"
#include "platform/fs_ops.h"
#include "platform/held_entry.h"
#include "platform/mount_table.h"
#include "platform/process.h"

namespace mv::platform {

namespace {

using Kind = SystemFolder::Kind;

// Folders climbed from a place up to the root at most: deeper than any path can name.
constexpr int kMostLevels = 4096;
// Mount tables read again where a folder on the way to a mount moved meanwhile.
constexpr int kMostReads = 8;

std::vector<std::string> points_of(const std::vector<Mount>& mounts) {
  std::vector<std::string> points;
  for (const auto& mount : mounts) points.push_back(mount.point);
  return points;
}

// Whether the resolved path `inner` lies below the resolved folder `outer`.
bool lies_below(const std::string& inner, const std::string& outer) {
  const std::string prefix = outer == "/" ? outer : outer + "/";
  return inner.size() > prefix.size() && inner.starts_with(prefix);
}

// The mount point `path` lies on by its text: the deepest that is it or holds it.
std::string drive_of(const std::string& path, const std::vector<std::string>& points) {
  const std::string normal = std::filesystem::path(path).lexically_normal().string();
  std::string drive = "/";
  for (const auto& point : points) {
    if ((point == normal || lies_below(normal, point)) && point.size() > drive.size()) {
      drive = point;
    }
  }
  return drive;
}

struct Home {
  std::string path;  // resolved
  FileId id;
  bool in_entry = false;  // the entry judged is a folder it lies in
};

// The user's home folders (as $HOME names it and as the password database does), each resolved
// and climbed from to the root on its drive for a limited time, telling whether the entry `id`
// is one they lie in; `silent` names the drive of one that didn't answer.
struct Homes {
  std::vector<Home> found;
  std::optional<std::string> silent;
};

Homes home_folders(const std::vector<std::string>& points, FileId entry) {
  std::set<std::string> named;
  for (const auto& home : {home_dir(), account_home_dir()}) {
    if (home && !home->empty()) named.insert(*home);
  }
  Homes out;
  for (const auto& home : named) {
    const std::string drive = drive_of(home, points);
    auto found = answer_in_time<std::optional<Home>>(
        drive, drive_answer_limit(), [home, entry]() -> std::optional<Home> {
          auto resolved = canonical_path(home);
          UniqueFd at(resolved ? ::open(resolved->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1);
          auto here = at.valid() ? held_fd(at.get()) : std::nullopt;
          if (!here) return std::nullopt;
          Home found{*resolved, here->id};
          // By each folder's "..", so that a name changed meanwhile can't hide the entry.
          for (int level = 0; level < kMostLevels; ++level) {
            UniqueFd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            const auto above = up.valid() ? held_fd(up.get()) : std::nullopt;
            if (!above || above->id == here->id) break;  // the root
            if (above->id == entry) found.in_entry = true;
            at = std::move(up);
            here = above;
          }
          return found;
        });
    if (!found) {
      out.silent = drive;
    } else if (*found) {
      out.found.push_back(std::move(**found));
    }
  }
  return out;
}

// The inode number of a btrfs subvolume's top folder.
constexpr ino_t kSubvolumeTop = 256;

bool is_subvolume(int fd, const struct stat& st) {
  struct statfs fs {};
  return S_ISDIR(st.st_mode) && st.st_ino == kSubvolumeTop && ::fstatfs(fd, &fs) == 0 &&
         fs.f_type == BTRFS_SUPER_MAGIC;
}

// The root of the mount `mount` that holds the open folder `fd`, found by climbing from it: only
// folders of that mount are opened.
UniqueFd mount_root(int fd, int mount) {
  UniqueFd at(::openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  auto here = at.valid() ? held_fd(at.get()) : std::nullopt;
  for (int level = 0; here && level < kMostLevels; ++level) {
    UniqueFd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto above = up.valid() ? held_fd(up.get()) : std::nullopt;
    if (!above) return UniqueFd();
    if (above->mount != mount || above->id == here->id) return at;
    at = std::move(up);
    here = above;
  }
  return UniqueFd();
}

enum class OnTheWay { No, Yes, Moved };

// Whether the entry `entry` lies on the way from the open root of its mount `mount` along
// `relative` (the path of a mount `child` mounted in it, below that root) to that mount: walked
// name by name, never entering `child` (only its root is opened, by a look the system answers
// itself). Moved where a name on the way no longer leads there; No where another mount hides the
// way (the child lies below a folder mounted over since).
OnTheWay on_the_way(int root, int mount, FileId entry, std::string_view relative, int child) {
  UniqueFd at(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  bool met = false;
  while (at.valid()) {
    const auto slash = relative.find('/');
    const std::string name(relative.substr(0, slash));
    if (slash == std::string_view::npos) {
      UniqueFd last(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      const auto there = last.valid() ? held_fd(last.get()) : std::nullopt;
      if (!there || there->mount != child) return OnTheWay::Moved;
      return met ? OnTheWay::Yes : OnTheWay::No;
    }
    relative.remove_prefix(slash + 1);
    if (name.empty()) continue;
    at = UniqueFd(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    const auto here = at.valid() ? held_fd(at.get()) : std::nullopt;
    if (!here) return OnTheWay::Moved;
    if (here->mount != mount) return OnTheWay::No;
    met = met || here->id == entry;
  }
  return OnTheWay::Moved;
}

// The first mount mounted in the held folder, or in a folder it lies in, by the identity of each
// folder on the way to it from the root of the folder's own mount: a name changed meanwhile
// can't hide one. Only folders of that mount are opened, so no other drive is waited on.
std::optional<SystemFolder> mount_inside(const HeldEntry& entry, const Held& held) {
  if (!held.mount) return SystemFolder{Kind::TableUnknown, {}};
  const UniqueFd root = mount_root(entry.fd(), *held.mount);
  if (!root.valid()) return SystemFolder{Kind::KeptMoving, {}};
  for (int read = 0; read < kMostReads; ++read) {
    const auto table = mount_table();
    if (!table) return SystemFolder{Kind::TableUnknown, {}};
    const auto own = std::find_if(table->begin(), table->end(),
                                  [&](const Mount& m) { return m.id == *held.mount; });
    if (own == table->end()) return SystemFolder{Kind::TableUnknown, {}};
    bool moved = false;
    for (const auto& mount : *table) {
      if (mount.parent != own->id || mount.id == own->id) continue;
      // Mounted over its parent's root: not in any folder of it.
      if (!lies_below(mount.point, own->point)) continue;
      const std::size_t from = own->point == "/" ? 1 : own->point.size() + 1;
      switch (on_the_way(root.get(), own->id, held.id, std::string_view(mount.point).substr(from),
                         mount.id)) {
        case OnTheWay::Yes:
          return SystemFolder{Kind::HoldsMount, mount.point};
        case OnTheWay::Moved:
          moved = true;
          break;
        case OnTheWay::No:
          break;
      }
    }
    if (!moved) return std::nullopt;
  }
  return SystemFolder{Kind::KeptMoving, {}};
}

// A mount's root, refused as such unless it is a home folder too.
SystemFolder mount_root_refusal(const HeldEntry& entry) {
  const auto table = mount_table();
  const auto homes =
      home_folders(table ? points_of(*table) : std::vector<std::string>{}, entry.id());
  for (const auto& home : homes.found) {
    if (home.id == entry.id()) return SystemFolder{Kind::Home, {}};
  }
  return SystemFolder{Kind::MountRoot, {}};
}

}  // namespace

bool on_other_device(int fd, const struct stat& st, dev_t folder_dev) {
  struct statx sx {};
  // Told by the system without asking the file system: a drive's root may not answer.
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
              STATX_BASIC_STATS, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    // The kernel tells: a folder on a device number of its own that is no mount's root is a
    // subvolume (btrfs, bcachefs).
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  // A file's device number says nothing on some file systems (overlayfs gives a lower layer's).
  return S_ISDIR(st.st_mode) && st.st_dev != folder_dev && !is_subvolume(fd, st);
}

bool lies_on_other_device(const HeldEntry& entry) {
  if (entry.mount_root()) return *entry.mount_root();
  const auto folder = held_fd(entry.folder());
  return folder && on_other_device(entry.fd(), entry.info(), folder->id.dev);
}

std::optional<SystemFolder> system_folder(const HeldEntry& entry) {
  if (entry.is_link()) return std::nullopt;
  const auto root = held_at(AT_FDCWD, "/", 0);
  if (root && root->id == entry.id()) return SystemFolder{Kind::Root, {}};
  // First what needs no path: a path too long to tell must not hide a drive's root.
  if (lies_on_other_device(entry)) return mount_root_refusal(entry);
  // A file that the system doesn't mark as a mount's root holds nothing and is nothing of these.
  if (!entry.is_folder() && entry.mount_root().has_value()) return std::nullopt;
  const auto resolved = entry.resolved_path();
  const auto held = held_fd(entry.fd());
  const auto found = resolved ? held_at(AT_FDCWD, resolved->c_str(), 0) : std::nullopt;
  if (!resolved || !held || !found || found->id != entry.id()) {
    return SystemFolder{Kind::PathUnknown, {}};
  }
  const auto table = mount_table();
  if (!table) return SystemFolder{Kind::TableUnknown, {}};
  const auto points = points_of(*table);
  // Mounted over (or, where the system doesn't mark mounts' roots, mounted there).
  if (std::find(points.begin(), points.end(), *resolved) != points.end()) {
    return SystemFolder{Kind::MountRoot, {}};
  }
  if (!entry.is_folder()) return std::nullopt;
  const Homes homes = home_folders(points, entry.id());
  for (const auto& home : homes.found) {
    if (home.id == entry.id()) return SystemFolder{Kind::Home, {}};
  }
  for (const auto& home : homes.found) {
    if (home.in_entry || lies_below(home.path, *resolved)) {
      return SystemFolder{Kind::HoldsHome, {}};
    }
  }
  if (homes.silent) return SystemFolder{Kind::NoAnswer, *homes.silent};
  return mount_inside(entry, *held);
}

std::optional<std::vector<std::string>> system_folder_names(const std::string& folder) {
  const auto resolved = canonical_path(folder);
  const auto table = mount_table();
  if (!resolved || !table) return std::nullopt;
  const auto points = points_of(*table);
  const Homes homes = home_folders(points, FileId{});
  if (homes.silent) return std::nullopt;
  std::set<std::string> names;
  const auto add = [&](const std::string& inner) {
    if (!lies_below(inner, *resolved)) return;
    const std::size_t from = *resolved == "/" ? 1 : resolved->size() + 1;
    names.insert(inner.substr(from, inner.find('/', from) - from));
  };
  for (const auto& home : homes.found) add(home.path);
  for (const auto& point : points) add(point);
  return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace mv::platform
