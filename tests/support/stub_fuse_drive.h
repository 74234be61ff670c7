// A FUSE drive of the test's own, its driver a forked child speaking the kernel's FUSE protocol: a
// root folder holding a few files, whose attributes are never kept by the kernel, so that every
// look at the drive asks the driver. Stopping the driver (SIGSTOP) makes the drive stop answering,
// as a network drive does when its server goes away. Requests that would change the drive are
// refused and noted. Mounting needs a mount namespace where FUSE may be mounted (as root, or in a
// user namespace); a made-up root has no /dev, so the device is opened before entering it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace mv::test {

class StubFuseDrive {
 public:
  // The FUSE device, opened for one drive; -1 (errno set) where there is none.
  static int open_device();
  // Mounts a drive holding `files` (name, contents) at the folder `at` through `device` (from
  // open_device, taken over) and starts its driver. The drive is the user `owner`'s, mounted
  // without allow_other: the kernel refuses every other user any look at it, root included.
  static Result<std::unique_ptr<StubFuseDrive>> mount(
      int device, const std::string& at, const std::map<std::string, std::string>& files,
      uid_t owner = ::getuid());
  // Lets the driver answer again, unmounts the drive (lazily) and ends the driver.
  ~StubFuseDrive();
  StubFuseDrive(const StubFuseDrive&) = delete;
  StubFuseDrive& operator=(const StubFuseDrive&) = delete;

  // The driver stops answering, or answers again.
  void stop();
  void resume();
  // What the driver was asked to change, one line a request ("UNLINK song.mp3"), in order.
  std::vector<std::string> changes_asked();

 private:
  StubFuseDrive(std::string at, pid_t driver, int log)
      : at_(std::move(at)), driver_(driver), log_(log) {}
  std::string at_;
  pid_t driver_;
  int log_;  // read end of the driver's note of changes asked
  std::string asked_;
};

}  // namespace mv::test
