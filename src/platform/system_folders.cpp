#include "platform/system_folders.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string_view>

#include "core/path_parts.h"
#include "platform/answer_in_time.h"
#include "platform/drive_walk.h"
#include "platform/folders.h"
#include "platform/fs_ops.h"
#include "platform/held_entry.h"
#include "platform/mount_table.h"

namespace mv::platform {

namespace {

using Kind = SystemFolder::Kind;

// Folders climbed from a place up to the root at most: deeper than any path can name.
constexpr int kMostLevels = 4096;
// Mount tables read again where a folder on the way to a mount moved meanwhile.
constexpr int kMostReads = 8;

struct Home {
  std::string path;  // resolved
  FileId id;
  bool in_entry = false;  // the entry judged is a folder it lies in
};

// The home folders found, and a drive on the way to one that didn't answer in time.
struct Homes {
  std::vector<Home> found;
  std::optional<std::string> silent;
};

// The climb from a home folder to the root by each folder's "..", so that a name changed
// meanwhile can't hide the entry.
class HomeClimb : public DriveWalk {
 public:
  HomeClimb(UniqueFd home, FileId here, FileId entry)
      : at_(std::move(home)), here_(here), entry_(entry) {}
  int at() const override { return at_.get(); }
  bool over() const override { return done_; }
  void step() override {
    UniqueFd up(::openat(at_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto above = up.valid() ? held_facts(up.get()) : std::nullopt;
    // Up to the root (its own ".."), or as far as the system lets this user climb.
    if (!above || above->id == here_ || ++levels_ >= kMostLevels) {
      done_ = true;
      return;
    }
    in_entry_ = above->id == entry_;
    done_ = in_entry_;
    at_ = std::move(up);
    here_ = above->id;
  }
  bool in_entry() const { return in_entry_; }

 private:
  UniqueFd at_;
  FileId here_, entry_;
  int levels_ = 0;
  bool in_entry_ = false, done_ = false;
};

// The user's home folders (as $HOME names it and as the password database does), each reached
// and, for an entry `entry`, climbed from to the root, each drive on the way within the drive
// answer limit, telling whether the entry is one they lie in.
Homes home_folders(std::optional<FileId> entry) {
  std::set<std::string> named;
  for (const auto& home : {home_dir(), account_home_dir()}) {
    if (home && !home->empty()) named.insert(*home);
  }
  Homes out;
  for (const auto& home : named) {
    const auto deadline = std::chrono::steady_clock::now() + drive_answer_limit();
    // Each drive on the way asked in its turn: one that doesn't answer is the one named.
    auto reached = reach_in_time(home, Last::Followed, deadline);
    if (reached.silent) {
      out.silent = std::move(reached.silent);
      continue;
    }
    const auto facts = reached.fd.valid() ? held_facts(reached.fd.get()) : std::nullopt;
    auto path = reached.fd.valid() ? open_path(reached.fd.get()) : std::nullopt;
    if (!facts || !path) continue;  // no such folder
    Home found{std::move(*path), facts->id};
    if (entry) {
      auto climb = std::make_shared<HomeClimb>(std::move(reached.fd), found.id, *entry);
      if (auto silent = walk_in_time(climb, deadline)) {
        out.silent = std::move(silent);
        continue;
      }
      found.in_entry = climb->in_entry();
    }
    out.found.push_back(std::move(found));
  }
  return out;
}

// What the judge reads of the system once: the mount table and the home folders.
struct Scene {
  std::vector<Mount> table;
  Homes homes;
};

// The mounts at or below the resolved path `path` that are seen from the mount `from` (it, or
// mounted in it however deep), the shallowest first: a mount below a covered one is in nothing
// of `from`.
std::vector<const Mount*> mounts_in(const std::vector<Mount>& table, const std::string& path,
                                    int from) {
  std::map<int, const Mount*> by_id;
  for (const auto& mount : table) by_id.emplace(mount.id, &mount);
  const auto seen = [&](const Mount& mount) {
    const Mount* at = &mount;
    for (std::size_t level = 0; at && level <= table.size(); ++level) {
      if (at->id == from) return true;
      const auto up = by_id.find(at->parent);
      at = up == by_id.end() || up->second == at ? nullptr : up->second;
    }
    return false;
  };
  std::vector<const Mount*> out;
  for (const auto& mount : table) {
    if ((mount.point == path || lies_below(mount.point, path)) && seen(mount)) {
      out.push_back(&mount);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Mount* a, const Mount* b) {
    return a->point.size() < b->point.size();
  });
  return out;
}

// Whether the system can tell a path this long (4,095 bytes at most).
bool path_told(const std::string& path) {
  return path.size() < PATH_MAX;
}

// What a folder at the resolved path `path`, on the mount `from`, is or holds, by the paths of
// the mount table and the home folders: the one judgement of both the commands and the listing.
std::optional<SystemFolder> judged_by_path(const Scene& scene, const std::string& path, int from) {
  if (!path_told(path)) return SystemFolder{Kind::PathUnknown, {}};
  const auto mounts = mounts_in(scene.table, path, from);
  // Mounted over (or, where the system doesn't mark mounts' roots, mounted there).
  if (!mounts.empty() && mounts.front()->point == path) return SystemFolder{Kind::MountRoot, {}};
  for (const auto& home : scene.homes.found) {
    if (home.path == path) return SystemFolder{Kind::Home, {}};
  }
  for (const auto& home : scene.homes.found) {
    if (lies_below(home.path, path)) return SystemFolder{Kind::HoldsHome, {}};
  }
  if (scene.homes.silent) return SystemFolder{Kind::NoAnswer, *scene.homes.silent};
  if (!mounts.empty()) return SystemFolder{Kind::HoldsMount, mounts.front()->point};
  return std::nullopt;
}

// The inode number of a btrfs subvolume's top folder.
constexpr ino_t kSubvolumeTop = 256;

bool is_subvolume(int fd, const struct stat& st) {
  struct statfs fs {};
  return S_ISDIR(st.st_mode) && st.st_ino == kSubvolumeTop && ::fstatfs(fd, &fs) == 0 &&
         fs.f_type == BTRFS_SUPER_MAGIC;
}

enum class Way { Holds, Moved, No };

// Whether the names of `relative` lead from the open folder `entry`, on the mount `own`, into
// another mount: walked name by name, never into that mount (its root is opened by a look the
// system answers itself). A folder on the way this user can't search holds what its path says.
// Moved where a name no longer leads on.
Way way_to(int entry, int own, std::string_view relative) {
  UniqueFd at;
  while (true) {
    const auto slash = relative.find('/');
    const std::string name(relative.substr(0, slash));
    UniqueFd next(
        ::openat(at.valid() ? at.get() : entry, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return errno == EACCES ? Way::Holds : Way::Moved;
    const auto facts = held_facts(next.get());
    if (!facts || !facts->mount || *facts->mount != own) return Way::Holds;
    if (slash == std::string_view::npos) return Way::Moved;  // a plain folder there now
    relative.remove_prefix(slash + 1);
    at = std::move(next);
  }
}

// Whether the entry `entry` lies on the way from the open root `root` of its mount `own` along
// `relative` (the path of a mount mounted in it, from that root) to a mount there: walked name by
// name, never into that mount. Moved where a name no longer leads on; No where the way leaves the
// mount or this user can't search a folder on it (a mount beyond doesn't hold what the user
// opened by its path, which the path told).
Way on_the_way(int root, int own, FileId entry, std::string_view relative) {
  UniqueFd at;
  bool met = false;
  while (true) {
    const auto slash = relative.find('/');
    const std::string name(relative.substr(0, slash));
    UniqueFd next(
        ::openat(at.valid() ? at.get() : root, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return errno == EACCES ? Way::No : Way::Moved;
    const auto facts = held_facts(next.get());
    if (!facts || !facts->mount) return Way::No;
    if (slash == std::string_view::npos) {
      if (*facts->mount == own) return Way::Moved;  // a plain folder there now
      return met ? Way::Holds : Way::No;            // the mount, or one stacked on it
    }
    if (*facts->mount != own) return Way::No;  // another mount covers the way
    met = met || facts->id == entry;
    relative.remove_prefix(slash + 1);
    at = std::move(next);
  }
}

// The first mount mounted in the held folder at `resolved`, on the mount `own` whose open root is
// `root` (if known): each mount mounted in that mount is walked to, from the folder where its path
// lies below the folder's, else from the root, where only the identity of the folders on the way
// tells (so that a name changed meanwhile can't hide one). KeptMoving where a name on the way to
// one no longer leads there.
std::optional<SystemFolder> mount_inside(const HeldEntry& entry, int own, const UniqueFd& root,
                                         const std::vector<Mount>& table,
                                         const std::string& resolved) {
  const auto mount =
      std::find_if(table.begin(), table.end(), [&](const Mount& m) { return m.id == own; });
  if (mount == table.end()) return SystemFolder{Kind::TableUnknown, {}};
  bool moved = false;
  for (const auto& child : table) {
    const auto in_mount = part_below(child.point, mount->point);
    // Mounted over its parent's root: in no folder of it.
    if (child.parent != own || child.id == own || !in_mount) continue;
    Way way = Way::No;
    if (const auto in_entry = part_below(child.point, resolved)) {
      way = way_to(entry.fd(), own, *in_entry);
    } else if (root.valid()) {
      way = on_the_way(root.get(), own, entry.id(), *in_mount);
    }
    if (way == Way::Holds) return SystemFolder{Kind::HoldsMount, child.point};
    moved = moved || way == Way::Moved;
  }
  if (moved) return SystemFolder{Kind::KeptMoving, {}};
  return std::nullopt;
}

// A mount's root, refused as such unless it is a home folder too.
SystemFolder mount_root_refusal(const HeldEntry& entry) {
  for (const auto& home : home_folders(std::nullopt).found) {
    if (home.id == entry.id()) return SystemFolder{Kind::Home, {}};
  }
  return SystemFolder{Kind::MountRoot, {}};
}

// What the held folder (or file the system doesn't mark) is or holds, judged by its path as the
// system tells it now, read again where it moved meanwhile.
std::optional<SystemFolder> judged_held(const HeldEntry& entry, int own, const Homes& homes) {
  // Climbed to from its folder, which this user could search to open it.
  const UniqueFd root = entry.is_folder() ? mount_root_of(entry.folder(), own) : UniqueFd();
  for (int read = 0; read < kMostReads; ++read) {
    const auto resolved = entry.resolved_path();
    if (!resolved) return SystemFolder{Kind::PathUnknown, {}};
    const auto found = held_facts_at(AT_FDCWD, resolved->c_str());
    // Its path names something else by now.
    if (!found || found->id != entry.id()) return SystemFolder{Kind::Replaced, {}};
    auto table = mount_table();
    if (!table) return SystemFolder{Kind::TableUnknown, {}};
    if (entry.resolved_path() != resolved) continue;  // moved while the table was read
    const Scene scene{std::move(*table), homes};
    auto judged = judged_by_path(scene, *resolved, own);
    if (!entry.is_folder()) {
      return judged && judged->kind == Kind::MountRoot ? judged : std::nullopt;
    }
    if (judged && judged->kind != Kind::HoldsMount) return judged;
    judged = mount_inside(entry, own, root, scene.table, *resolved);
    if (!judged || judged->kind != Kind::KeptMoving) return judged;
  }
  return SystemFolder{Kind::KeptMoving, {}};
}

}  // namespace

bool on_other_device(int fd, const struct stat& st, dev_t folder_dev) {
  // Told by the system without asking the file system: a drive's root may not answer.
  if (const auto facts = held_facts(fd); facts && facts->mount_root) {
    // The kernel tells: a folder on a device number of its own that is no mount's root is a
    // subvolume (btrfs, bcachefs).
    return *facts->mount_root;
  }
  // A file's device number says nothing on some file systems (overlayfs gives a lower layer's).
  return S_ISDIR(st.st_mode) && st.st_dev != folder_dev && !is_subvolume(fd, st);
}

bool lies_on_other_device(const HeldEntry& entry) {
  if (entry.mount_root()) return *entry.mount_root();
  const auto folder = held_facts(entry.folder());
  return folder && on_other_device(entry.fd(), entry.info(), folder->id.dev);
}

std::optional<SystemFolder> system_folder(const HeldEntry& entry) {
  if (entry.is_link()) return std::nullopt;
  const auto root = held_facts_at(AT_FDCWD, "/");
  if (root && root->id == entry.id()) return SystemFolder{Kind::Root, {}};
  // First what needs no path: a path too long to tell must not hide a drive's root.
  if (lies_on_other_device(entry)) return mount_root_refusal(entry);
  // A file that the system doesn't mark as a mount's root holds nothing and is nothing of these.
  if (!entry.is_folder() && entry.mount_root().has_value()) return std::nullopt;
  const auto held = held_facts(entry.fd());
  if (!held) return SystemFolder{Kind::PathUnknown, {}};
  if (!held->mount) return SystemFolder{Kind::TableUnknown, {}};
  const Homes homes = entry.is_folder() ? home_folders(entry.id()) : Homes{};
  for (const auto& home : homes.found) {
    if (home.id == entry.id()) return SystemFolder{Kind::Home, {}};
  }
  for (const auto& home : homes.found) {
    if (home.in_entry) return SystemFolder{Kind::HoldsHome, {}};
  }
  return judged_held(entry, *held->mount, homes);
}

std::optional<SystemFolderMarks> SystemFolderMarks::of(const std::string& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const auto facts = fd.valid() ? held_facts(fd.get()) : std::nullopt;
  auto resolved = fd.valid() ? open_path(fd.get()) : std::nullopt;
  auto table = mount_table();
  if (!facts || !facts->mount || !resolved || !table) return std::nullopt;
  // Climbed from as for a command, so that the listing tells no more than a command can.
  Scene scene{std::move(*table), home_folders(FileId{})};
  if (scene.homes.silent) return std::nullopt;
  SystemFolderMarks marks;
  marks.folder_ = std::move(*resolved);
  // Only the names a mount or a home lies at or below can be judged more than by their length.
  std::set<std::string> named;
  const auto add = [&](const std::string& inner) {
    if (const auto below = part_below(inner, marks.folder_)) {
      named.emplace(below->substr(0, below->find('/')));
    }
  };
  for (const auto& home : scene.homes.found) add(home.path);
  for (const auto& mount : scene.table) add(mount.point);
  for (const auto& name : named) {
    if (judged_by_path(scene, join_name(marks.folder_, name), *facts->mount)) {
      marks.marked_.insert(name);
    }
  }
  return marks;
}

bool SystemFolderMarks::marks(std::string_view name) const {
  return marked_.contains(name) || !path_told(join_name(folder_, name));
}

}  // namespace mv::platform
