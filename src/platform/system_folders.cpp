#include "platform/system_folders.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <set>
#include <string_view>

#include "core/path_parts.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/fs_ops.h"
#include "platform/held_entry.h"
#include "platform/process.h"

namespace mv::platform {

namespace {

constexpr std::uint64_t kMountTableLimit = 4 << 20;

// A mount table's path with its escapes (an octal \ooo for a blank, a tab, a line break or a
// backslash) undone.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto digit = [&](std::size_t at) {
      return at < text.size() && text[at] >= '0' && text[at] <= '7';
    };
    if (text[i] == '\\' && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                               (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Where devices are mounted, as this process sees them (the fifth field of each line of its mount
// table); none where the table can't be read (no /proc).
std::vector<std::string> mount_points() {
  std::vector<std::string> out;
  auto read = read_file_limited("/proc/self/mountinfo", kMountTableLimit);
  if (!read || read->too_large) return out;
  std::string_view table = read->bytes;
  while (!table.empty()) {
    const auto end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    for (int field = 0; field < 4 && !line.empty(); ++field) {
      const auto blank = line.find(' ');
      line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    }
    const std::string point = unescaped(line.substr(0, line.find(' ')));
    if (!point.empty() && point.front() == '/') out.push_back(point);
  }
  return out;
}

// The user's home folder, resolved: as $HOME names it and as the password database does.
std::set<std::string> home_folders() {
  std::set<std::string> out;
  for (const auto& home : {home_dir(), account_home_dir()}) {
    if (!home) continue;
    if (auto resolved = canonical_path(*home)) out.insert(*resolved);
  }
  return out;
}

// Whether the resolved path `inner` lies below the resolved folder `outer`.
bool lies_below(const std::string& inner, const std::string& outer) {
  const std::string prefix = outer == "/" ? outer : outer + "/";
  return inner.size() > prefix.size() && inner.starts_with(prefix);
}

// The inode number of a btrfs subvolume's top folder.
constexpr ino_t kSubvolumeTop = 256;

bool is_subvolume(int fd, const struct stat& st) {
  struct statfs fs {};
  return S_ISDIR(st.st_mode) && st.st_ino == kSubvolumeTop && ::fstatfs(fd, &fs) == 0 &&
         fs.f_type == BTRFS_SUPER_MAGIC;
}

// Folders climbed from a place up to the root at most: deeper than any path can name.
constexpr int kMostLevels = 4096;
// Mount tables read again where a mount point went from its path meanwhile.
constexpr int kMostTableReads = 8;

// Whether the entry `st` is a folder `path` lies in, climbing from what `path` finds by each
// folder's ".." (so a name changed meanwhile can't hide it): none where `path` no longer names
// anything.
std::optional<bool> lies_in(const std::string& path, const struct stat& st) {
  UniqueFd at(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!at.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return false;
  }
  struct stat here {};
  if (::fstat(at.get(), &here) != 0) return std::nullopt;
  for (int level = 0; level < kMostLevels; ++level) {
    UniqueFd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (!up.valid() || ::fstat(up.get(), &above) != 0) return false;
    if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) return false;  // the root
    if (above.st_dev == st.st_dev && above.st_ino == st.st_ino) return true;
    at = std::move(up);
    here = above;
  }
  return false;
}

// Whether one of the homes lies in the entry `st`, by its path (`resolved`) or by climbing.
bool holds_home(const std::set<std::string>& homes, const std::string& resolved,
                const struct stat& st) {
  for (const auto& home : homes) {
    if (lies_below(home, resolved) || lies_in(home, st).value_or(false)) return true;
  }
  return false;
}

// The first mount point that lies in the entry `st`, the same ways; the mount table is read
// again where a mount point is no longer where it said (renamed meanwhile).
std::optional<std::string> mount_inside(const std::string& resolved, const struct stat& st) {
  for (int read = 1;; ++read) {
    bool moved = false;
    for (const auto& point : mount_points()) {
      if (lies_below(point, resolved)) return point;
      const auto in = lies_in(point, st);
      if (in.value_or(false)) return point;
      moved = moved || !in;
    }
    if (!moved || read == kMostTableReads) return std::nullopt;
  }
}

bool same_file(const char* path, const struct stat& st) {
  struct stat other {};
  return ::stat(path, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

}  // namespace

bool on_other_device(int fd, const struct stat& st, dev_t folder_dev) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS,
              &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    // The kernel tells: a folder on a device number of its own that is no mount's root is a
    // subvolume (btrfs, bcachefs).
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  // A file's device number says nothing on some file systems (overlayfs gives a lower layer's).
  return S_ISDIR(st.st_mode) && st.st_dev != folder_dev && !is_subvolume(fd, st);
}

std::optional<SystemFolder> system_folder(const HeldEntry& entry) {
  using Kind = SystemFolder::Kind;
  if (entry.is_link()) return std::nullopt;
  const struct stat& st = entry.info();
  if (same_file("/", st)) return SystemFolder{Kind::Root, {}};
  const auto homes = home_folders();
  for (const auto& home : homes) {
    if (same_file(home.c_str(), st)) return SystemFolder{Kind::Home, {}};
  }
  auto resolved = entry.resolved_path();
  if (!resolved) resolved = canonical_path(entry.path());
  if (!resolved) return std::nullopt;
  if (*resolved == "/") return SystemFolder{Kind::Root, {}};
  if (homes.contains(*resolved)) return SystemFolder{Kind::Home, {}};
  const auto mounts = mount_points();
  struct stat folder {};
  if ((::fstat(entry.folder(), &folder) == 0 && on_other_device(entry.fd(), st, folder.st_dev)) ||
      std::find(mounts.begin(), mounts.end(), *resolved) != mounts.end()) {
    return SystemFolder{Kind::MountRoot, {}};
  }
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  if (holds_home(homes, *resolved, st)) return SystemFolder{Kind::HoldsHome, {}};
  if (auto point = mount_inside(*resolved, st)) return SystemFolder{Kind::HoldsMount, *point};
  return std::nullopt;
}

std::vector<std::string> system_folder_names(const std::string& folder) {
  const auto resolved = canonical_path(folder);
  if (!resolved) return {};
  std::set<std::string> names;
  const auto add = [&](const std::string& inner) {
    if (!lies_below(inner, *resolved)) return;
    const std::size_t from = *resolved == "/" ? 1 : resolved->size() + 1;
    names.insert(inner.substr(from, inner.find('/', from) - from));
  };
  for (const auto& home : home_folders()) add(home);
  for (const auto& point : mount_points()) add(point);
  return {names.begin(), names.end()};
}

}  // namespace mv::platform
