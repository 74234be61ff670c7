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
  } kind;
  std::string inside;  // for HoldsMount: the mount point
};

class HeldEntry;

// What the held entry is of these, if anything, judged by what was opened: its device and inode
// against the root's, the home folder's and its folder's, and the mount table below where it
// resolves. A link is an entry of its own (removing or moving it touches only the link).
std::optional<SystemFolder> system_folder(const HeldEntry& entry);

// Whether the open entry `fd` (its own metadata `st`) lies on another device than the folder it
// is in (of device `folder_dev`): where a drive or a folder is mounted. A btrfs subvolume, on a
// device number of its own but mounted nowhere, is an ordinary folder of its file system.
bool on_other_device(int fd, const struct stat& st, dev_t folder_dev);

// The names of the entries of `folder` that system_folder refuses for being the home folder or
// a mounted device's root or holding one, read from the mount table at once (for a listing).
std::vector<std::string> system_folder_names(const std::string& folder);

}  // namespace mv::platform
