// The folders no command may delete or move: the file system's root, the user's home folder and
// the root of a mounted device, and any folder that holds the home folder or a mounted device
// (removing it would remove them too).
#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace mv::platform {

struct SystemFolder {
  enum class Kind {
    Root,        // the file system's root
    Home,        // the user's home folder
    HoldsHome,   // a folder the home folder lies in
    MountRoot,   // where a drive or a folder is mounted
    HoldsMount,  // a folder in which a drive or a folder is mounted (`inside` names where)
    // Whether it holds a mounted device or the home folder can't be told, so it is refused:
    PathUnknown,   // its full path can't be found (longer than the system tells, or gone)
    Replaced,      // its path names something else by now (it was moved or replaced)
    TableUnknown,  // the mount table can't be read
    KeptMoving,    // folders on the way to a mount kept moving while they were looked at
    NoAnswer,      // a drive on the way to a home folder doesn't answer (`inside` names it)
  } kind;
  std::string inside;  // for HoldsMount: the mount point; for NoAnswer: the drive
};

class HeldEntry;

// What the held entry is of these, if anything, judged by what was opened: first whether the
// system marks it as a mount's root (or it lies on another device than its folder), which needs
// no path; then, for a folder, whether it is a home folder or one lies in it (by the identity of
// the folders climbed from each home, each drive on the way asked for a few seconds at most), and
// by its path as the system tells it now, whether a mount lies in it: only mounts whose path lies
// below that path and that are seen from the folder's own mount, each confirmed by walking to it
// from the folder by name (a folder this user can't search on the way holds what its path says).
// Nothing waits on a drive the entry doesn't hold. A link is an entry of its own (removing or
// moving it touches only the link).
std::optional<SystemFolder> system_folder(const HeldEntry& entry);

// Whether the open entry `fd` (its own metadata `st`) lies on another device than the folder it
// is in (of device `folder_dev`): where a drive or a folder is mounted. A btrfs subvolume, on a
// device number of its own but mounted nowhere, is an ordinary folder of its file system.
bool on_other_device(int fd, const struct stat& st, dev_t folder_dev);

// Whether the held entry is a mount's root, or on another device than its folder (told without
// asking its file system where the system marks mounts' roots): a removal never starts there.
bool lies_on_other_device(const HeldEntry& entry);

// What system_folder refuses among the folders listed in one folder, read from the mount table
// and the home folders at once, by the same judgement of their paths (for a listing).
class SystemFolderMarks {
 public:
  // None where system_folder can't tell for any folder in it (its path can't be found, no mount
  // table, a drive on the way to a home folder doesn't answer), which it then refuses all.
  static std::optional<SystemFolderMarks> of(const std::string& folder);
  // Whether the folder named `name` in it is refused.
  bool marks(std::string_view name) const;

 private:
  std::string folder_;  // resolved
  std::set<std::string, std::less<>> marked_;
};

}  // namespace mv::platform
