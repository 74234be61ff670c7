// The mounts this process sees, as /proc/self/mountinfo lists them (the system keeps their paths
// up to date through renames), and what the system itself tells of an open entry's mount: read
// without asking the entry's file system, so a drive that doesn't answer is still told.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs_ops.h"
#include "platform/process.h"

namespace mv::platform {

struct Mount {
  int id = 0, parent = 0;
  std::string device;  // its file system's device ("major:minor"), shared by every mount of it
  std::string root;    // the folder of its file system that is mounted there
  std::string point;   // where it is mounted, as the kernel tells it now
};

// Every mount with an absolute mount point; none where the table can't be read.
std::optional<std::vector<Mount>> mount_table();

// Where the system finds the open entry `fd` now: absolute, links resolved; none where it can't
// tell (a path longer than it tells, or gone).
std::optional<std::string> open_path(int fd);

// The part of the resolved path `inner` below the resolved folder `outer`, without a leading "/";
// none where it doesn't lie below it.
std::optional<std::string_view> part_below(std::string_view inner, std::string_view outer);
// Whether the resolved path `inner` lies below the resolved folder `outer`.
bool lies_below(std::string_view inner, std::string_view outer);

// What the system holds of an open entry (or of `path` from the folder `at`, never followed),
// without asking its file system for what it doesn't keep (a drive's root may not answer); none
// where it refuses the look (another user's FUSE drive without allow_other refuses every other
// user, root included).
struct HeldFacts {
  FileId id;
  unsigned mode = 0;               // the type bits
  std::optional<int> mount;        // none where the system doesn't tell
  std::optional<bool> mount_root;  // likewise
};
std::optional<HeldFacts> held_facts_at(int at, const char* path);
std::optional<HeldFacts> held_facts(int fd);

// The root of the mount `mount` that holds the open folder `fd`, climbed to by "..": only folders
// of that mount are opened. None where a folder on the way can't be looked at.
UniqueFd mount_root_of(int fd, int mount);

}  // namespace mv::platform
