// The one walk for folders the system goes through on its own (engine folders, scans for other
// installations, unpacked archives): every entry's kind is read without following it (lstat),
// every folder is entered at most once (device and inode), the cancel flag is read before every
// entry, and an entry or folder that can't be read is passed over instead of ending the walk.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"

namespace mv::platform {

// Each level below the root holds one open folder while it is walked.
inline constexpr std::size_t kMaxWalkDepth = 64;

struct WalkEntry {
  std::string path;        // the root joined with `relative`
  std::string relative;    // below the root, names joined by "/"
  bool folder = false;     // otherwise a regular file
  std::uint64_t size = 0;  // a regular file's length when it was listed
  // What was listed (a followed link's target): a reader opening `path` again checks it.
  std::uint64_t dev = 0, ino = 0;
};

struct WalkOptions {
  // Links to a regular file or a folder are walked as what they lead to; otherwise links are
  // passed over like pipes, sockets and devices.
  bool follow_links = false;
  // With follow_links: a link is followed only when what it resolves to lies inside the root
  // (both resolved, compared name by name); others are passed over.
  bool links_inside_root = false;
  // Folders below the root entered at most this deep; 0 lists the root's own entries only.
  std::size_t max_depth = kMaxWalkDepth;
  // Raised: the walk ends before its next entry.
  const std::atomic<bool>* cancel = nullptr;
};

enum class WalkStep { Continue, Stop };
enum class WalkEnd { Done, Stopped, Cancelled };

// Visits every regular file and folder below `root` depth first, in the order the listing
// gives, each folder just before what it holds. The root is opened following a link; failing
// to open or list it is the only error, with the system's text.
Result<WalkEnd> walk_folder(const std::string& root, const WalkOptions& options,
                            const std::function<WalkStep(const WalkEntry&)>& visit);

}  // namespace mv::platform
