// Walks through folders that ask each drive on their way for a limited time only, so that a
// stopped FUSE driver or a network drive whose server went away holds up no command. Each run of
// a walk's steps on one drive is a check of that drive (answer_in_time.h): a drive that doesn't
// answer holds one waiting thread at most, and is named by its mount point. The mount table and
// what the system holds of an open entry are told without asking any drive.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/process.h"

namespace mv::platform {

// A walk from one open place to the next.
class DriveWalk {
 public:
  virtual ~DriveWalk() = default;
  // Where the next step starts: it asks only the drive this lies on.
  virtual int at() const = 0;
  // Whether no step that asks a drive is left.
  virtual bool over() const = 0;
  virtual void step() = 0;
};

// Runs `walk` until it is over, all within `deadline`: none, or the mount point of the drive that
// didn't answer in time. Only a walk that ended in time is the caller's to read again (a step
// that is late is still under way).
std::optional<std::string> walk_in_time(const std::shared_ptr<DriveWalk>& walk,
                                        std::chrono::steady_clock::time_point deadline);

// How a path's last part is taken.
enum class Last {
  Followed,     // a link leads on (as for any other part)
  Itself,       // a link is the entry itself
  Asked,        // itself, and its attributes asked of its file system (not taken from what the
                // system kept); a mount's root is not asked, as its own drive holds nothing of it
  FolderAsked,  // followed, and what it leads to asked likewise, a mount's root too
};

struct Reached {
  UniqueFd fd;    // what the path leads to (O_PATH); invalid where it wasn't reached
  int error = 0;  // the errno of the look-up that failed
  std::optional<std::string> silent;  // the drive that didn't answer in time
};

// Looks `path` up part by part as the system would (links within it followed), each part asked
// of the drive of the folder it is in.
Reached reach_in_time(const std::string& path, Last last,
                      std::chrono::steady_clock::time_point deadline);

// The drive on the way to what `path` names, or holding it, that didn't answer within the drive
// answer limit (`last` Asked or FolderAsked), or none. Failed look-ups are not told: the command
// meets them itself.
std::optional<std::string> silent_drive(const std::string& path, Last last);

}  // namespace mv::platform
