// Whether a folder lies in another, told by identity whatever names lead to either: through a
// link, a folder or drive mounted at a second place, or a btrfs subvolume mounted beside its
// volume.
#pragma once

#include <string>

namespace mv::platform {

class HeldEntry;

enum class Inside {
  No,
  Yes,
  Unknown,  // the climb couldn't go on (a folder this process may not search, or no mount table)
};

// Whether the folder `folder` (links followed) is the held folder `outer` or lies in it. Climbed
// from it by "..", comparing each folder with `outer` by device and inode. At a mount's root ".."
// leads to where the mount is mounted, so the folders of its file system that hold the mounted
// folder are looked at too, from the root of `outer`'s own mount along the path the mount table
// gives. The folders on the way up are looked at as the system holds them, so a drive there that
// doesn't answer holds nothing up. A destination this process may not search is No: nothing can be
// made in it.
Inside folder_inside(const std::string& folder, const HeldEntry& outer);

}  // namespace mv::platform
