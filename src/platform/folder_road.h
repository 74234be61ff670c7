// The folders from a starting folder down to the one being worked in, held with a bounded number
// of open descriptors however deep the tree goes. Going deeper than the bound closes the highest
// open folder (what is left of its listing is kept in memory); climbing back re-opens it through
// ".." and checks by device and inode that it is still the same folder.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/dir_stream.h"
#include "platform/process.h"

namespace mv::platform {

inline constexpr const char* kFolderMovedText = "A folder was moved while it was being worked on";

struct RoadEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;  // as the listing reports it
};

class FolderRoad {
 public:
  static constexpr std::size_t kOpenLevels = 16;

  // Starts at an open folder, which the road takes over.
  static Result<FolderRoad> start(UniqueFd folder);

  // The folder being worked in.
  int fd() const;
  // Levels below the start (0 at the start).
  std::size_t depth() const { return levels_.size() - 1; }
  // The current folder's name in its parent (empty at the start).
  const std::string& name() const { return levels_.back().name; }

  // Enters the folder `name` inside the current one, never through a link.
  Status down(const std::string& name);
  // The same, except that a folder on another device (see on_other_device) is not entered:
  // false.
  Result<bool> down_on_device(const std::string& name);
  // Goes back to the parent folder; never above the start.
  Status up();

  // The current folder's next entry ("." and ".." left out). False at the end of its listing,
  // with `error` holding the errno of a listing that failed, 0 at a clean end.
  bool next(RoadEntry& entry, int& error);

 private:
  struct Level {
    std::string name;
    dev_t dev = 0;
    ino_t ino = 0;
    UniqueFd fd;                  // open, listing not started
    DirStream dir;                // open, listing started
    bool listed = false;          // the listing was started
    std::vector<RoadEntry> rest;  // entries still to come when the folder was closed
    std::size_t next_rest = 0;
    int rest_error = 0;  // how that listing ended
  };

  explicit FolderRoad(Level start);
  Result<bool> enter(const std::string& name, bool on_device);
  static bool is_open(const Level& level) { return level.fd.valid() || level.dir; }
  static void close_level(Level& level);

  std::vector<Level> levels_;
  std::size_t first_open_ = 0;  // the open levels are levels_[first_open_..]
};

}  // namespace mv::platform
