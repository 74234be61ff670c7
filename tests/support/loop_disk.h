// A file system of another kind for a test, in an image file mounted over a fresh folder: ext4
// and btrfs through a loop device, exFAT through its FUSE driver (a USB stick's file system: no
// hard or symbolic links, no unnamed files). Only root with loop devices (and /dev/fuse) may mount
// one; elsewhere `mount` answers why not, for the test's skip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/result.h"

namespace mv::test {

enum class DiskKind { Ext4, ExFat, Btrfs };

class LoopDisk {
 public:
  // Over a fresh temporary folder, or over the empty folder `at` (left there afterwards).
  static Result<std::unique_ptr<LoopDisk>> mount(DiskKind kind, std::uint64_t bytes,
                                                 const std::filesystem::path& at = {});
  ~LoopDisk();
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Removes everything on the disk.
  void clear() const;
  // Fills the disk with a file "filler" until only about `left` bytes can still be written.
  bool leave_free(std::uint64_t left) const;

  // Unmounts the disk, keeping its image, and removes its folder, as a desktop does when a stick
  // is pulled out.
  Status unplug();
  // Mounts the same image at the same folder again, read-only if asked.
  Status plug_in(bool read_only = false);

 private:
  LoopDisk(std::filesystem::path path, std::filesystem::path image, std::string device, bool own,
           DiskKind kind)
      : path_(std::move(path)),
        image_(std::move(image)),
        own_(own),
        device_(std::move(device)),
        kind_(kind) {}
  std::filesystem::path path_, image_;
  bool own_;            // the folder was made here
  std::string device_;  // the loop device set up here (exFAT), detached at the end
  DiskKind kind_;
  bool mounted_ = true;
};

}  // namespace mv::test
