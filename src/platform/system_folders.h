// The folders no command may delete or move: the file system's root, the user's home folder and
// the root of a mounted device, and any folder that holds the home folder or a mounted device
// (removing it would remove them too).
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace mv::platform {

struct SystemFolder {
  enum class Kind {
    Root,        // the file system's root
    Home,        // the user's home folder
    HoldsHome,   // a folder the home folder lies in
    MountRoot,   // where a device is mounted: another device than its parent
    HoldsMount,  // a folder a mounted device lies in (`inside` names where)
    // Whether it holds a mounted device or the home folder can't be told, so it is refused:
    PathUnknown,   // its full path can't be found (longer than the system tells, or gone)
    TableUnknown,  // the mount table can't be read
    KeptMoving,    // folders on the way to a mount kept moving while they were looked at
    NoAnswer,      // the drive a home folder lies on doesn't answer (`inside` names it)
  } kind;
  std::string inside;  // for HoldsMount: the mount point; for NoAnswer: the drive
};

class HeldEntry;

// What the held entry is of these, if anything, judged by what was opened: first whether the
// system marks it as a mount's root (or it lies on another device than its folder), which needs
// no path; then, for a folder whose path the system tells, whether a home folder lies in it (each
// home looked up on its drive for a few seconds at most) and whether a mount is mounted in it, by
// the identity of the folders on the way to each mount from the root of the entry's own mount
// (only folders of that mount are opened). Nothing waits on a drive the entry doesn't hold. A
// link is an entry of its own (removing or moving it touches only the link).
std::optional<SystemFolder> system_folder(const HeldEntry& entry);

// Whether the open entry `fd` (its own metadata `st`) lies on another device than the folder it
// is in (of device `folder_dev`): where a drive or a folder is mounted. A btrfs subvolume, on a
// device number of its own but mounted nowhere, is an ordinary folder of its file system.
bool on_other_device(int fd, const struct stat& st, dev_t folder_dev);

// Whether the held entry is a mount's root, or on another device than its folder (told without
// asking its file system where the system marks mounts' roots): a removal never starts there.
bool lies_on_other_device(const HeldEntry& entry);

// The names of the entries of `folder` that system_folder refuses for being the home folder or
// a mounted device's root or holding one, read from the mount table at once (for a listing);
// none where system_folder can't tell for the folders in it (their path can't be found, no mount
// table, a home folder's drive doesn't answer), which it then refuses all.
std::optional<std::vector<std::string>> system_folder_names(const std::string& folder);

}  // namespace mv::platform
