// What the system holds of mounts: the mounts this process sees, as /proc/self/mountinfo lists
// them (the system keeps their paths up to date through renames), and an entry's identity and
// mount, told without asking its file system.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/fs_ops.h"

namespace mv::platform {

struct Mount {
  int id = 0, parent = 0;
  std::string device;  // its file system's device ("major:minor"), shared by every mount of it
  std::string root;    // the folder of its file system that is mounted there
  std::string point;   // where it is mounted
};

// Every mount with an absolute mount point; none where the table can't be read.
std::optional<std::vector<Mount>> mount_table();

// An entry's identity and the mount it lies on, as the system holds them, without asking its file
// system (so the root of a drive that doesn't answer is still told).
struct Held {
  FileId id;
  std::optional<int> mount;  // none where the system doesn't tell
};
// The entry `path` names in the open folder `at` (a link itself, never what it leads to); `flags`
// as statx takes them (AT_EMPTY_PATH for `at` itself).
std::optional<Held> held_at(int at, const char* path, int flags);
// The open entry `fd` itself.
std::optional<Held> held_fd(int fd);

}  // namespace mv::platform
