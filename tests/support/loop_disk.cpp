#include "support/loop_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/messages.h"
#include "platform/file_io.h"
#include "platform/process.h"

namespace mv::test {

namespace fs = std::filesystem;

namespace {

Status run(const std::vector<std::string>& argv) {
  auto ran = platform::run_captured(argv);
  if (!ran) return err(argv.front() + ": " + ran.error());
  if (!ran->status.success()) return err(argv.front() + ": " + ran->err + ran->out);
  return ok_status();
}

// Mounts an image made for `kind` (through its loop device for exFAT) over `folder`.
Status mount_image(DiskKind kind, const std::string& image, const std::string& device,
                   const std::string& folder, bool read_only) {
  const std::string options = read_only ? "ro" : "rw";
  if (kind != DiskKind::ExFat) return run({"mount", "-o", "loop," + options, image, folder});
  // The FUSE driver wants a block device.
  return run({"mount.exfat-fuse", "-o", "allow_other," + options, device, folder});
}

// A program that mounts disks takes a mount namespace of its own before main, while it has one
// thread, so that every thread it starts later (the one that starts programs, the app's among
// them) sees what it mounts. A test running beside this one may make a namespace of its own
// (`unshare -m`); the copy of a stick's mount there would keep its device busy after this test
// unmounts it, so that it can't be mounted again. Without root nothing is mounted anyway.
Status enter_own_mount_namespace() {
  if (::geteuid() != 0) return err("mounting needs root");
  if (::unshare(CLONE_NEWNS) != 0) return err("unshare: " + os_error_text(errno));
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return err("making mounts private: " + os_error_text(errno));
  }
  return ok_status();
}

const Status own_mount_namespace = enter_own_mount_namespace();

// Whether `folder` is seen mounted here: another device than its parent's. A mount made where
// this process doesn't look must never be filled or written to as if it were the disk.
bool seen_mounted(const fs::path& folder) {
  struct stat here {
  }, parent{};
  return ::stat(folder.c_str(), &here) == 0 && ::stat(folder.parent_path().c_str(), &parent) == 0 &&
         here.st_dev != parent.st_dev;
}

constexpr const char* kUnseenMount = "the mount is not seen here";

}  // namespace

Result<std::unique_ptr<LoopDisk>> LoopDisk::mount(DiskKind kind, std::uint64_t bytes,
                                                  const fs::path& at) {
  if (::geteuid() != 0) return err("mounting needs root");
  if (kind == DiskKind::ExFat && ::access("/dev/fuse", R_OK | W_OK) != 0) {
    return err("no /dev/fuse");
  }
  if (!own_mount_namespace) return err(own_mount_namespace.error());
  std::string folder = (fs::temp_directory_path() / "mv-loop-disk-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return err("no temporary folder");
  const fs::path image = folder + ".img";
  std::error_code ec;
  const bool own = at.empty();
  if (!own) {
    fs::remove(folder, ec);
    folder = at.string();
  }
  {
    platform::UniqueFd fd(::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid() || ::ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0) {
      if (own) fs::remove(folder, ec);
      return err("no image file");
    }
  }
  const auto give_up = [&](const std::string& why) -> Result<std::unique_ptr<LoopDisk>> {
    fs::remove(image, ec);
    if (own) fs::remove(folder, ec);
    return err(why);
  };
  if (kind != DiskKind::ExFat) {
    // No ext4 blocks kept for root, so a full disk is full for this test too.
    const std::vector<std::string> mkfs =
        kind == DiskKind::Ext4
            ? std::vector<std::string>{"mkfs.ext4", "-q", "-F", "-m", "0", image.string()}
            : std::vector<std::string>{"mkfs.btrfs", "-q", "-f", image.string()};
    if (auto made = run(mkfs); !made) return give_up(made.error());
    if (auto mounted = mount_image(kind, image, "", folder, false); !mounted) {
      return give_up(mounted.error());
    }
    if (!seen_mounted(folder)) {
      (void)run({"umount", folder});
      return give_up(kUnseenMount);
    }
    return std::unique_ptr<LoopDisk>(new LoopDisk(folder, image, "", own, kind));
  }
  if (auto made = run({"mkfs.exfat", image.string()}); !made) return give_up(made.error());
  // The FUSE driver wants a block device.
  auto attached = platform::run_captured({"losetup", "-f", "--show", image.string()});
  if (!attached || !attached->status.success()) return give_up("losetup failed");
  std::string device = attached->out;
  while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
  if (auto mounted = mount_image(kind, image, device, folder, false); !mounted) {
    (void)run({"losetup", "-d", device});
    return give_up(mounted.error());
  }
  if (!seen_mounted(folder)) {
    (void)run({"umount", folder});
    (void)run({"losetup", "-d", device});
    return give_up(kUnseenMount);
  }
  return std::unique_ptr<LoopDisk>(new LoopDisk(folder, image, device, own, kind));
}

Status LoopDisk::unplug() {
  if (::umount2(path_.c_str(), 0) != 0) return err(os_error_text(errno));
  mounted_ = false;
  std::error_code ec;
  fs::remove(path_, ec);
  if (ec) return err(ec.message());
  return ok_status();
}

Status LoopDisk::plug_in(bool read_only) {
  // Not mounted (EINVAL), or its folder gone too, where it was pulled out behind this object's
  // back.
  if (mounted_ && ::umount2(path_.c_str(), 0) != 0 && errno != EINVAL && errno != ENOENT) {
    return err(os_error_text(errno));
  }
  mounted_ = false;
  std::error_code ec;
  fs::create_directory(path_, ec);
  if (ec) return err(ec.message());
  // A driver whose mount was detached lets go of the device only once its last file is closed.
  for (int tries = 1;; ++tries) {
    auto mounted = mount_image(kind_, image_.string(), device_, path_.string(), read_only);
    if (mounted) break;
    if (tries == 50) return mounted;
    ::usleep(200000);
  }
  mounted_ = true;
  return ok_status();
}

LoopDisk::~LoopDisk() {
  if (mounted_ && ::umount2(path_.c_str(), 0) != 0) ::umount2(path_.c_str(), MNT_DETACH);
  if (!device_.empty()) (void)run({"losetup", "-d", device_});
  std::error_code ec;
  if (own_) fs::remove(path_, ec);
  fs::remove(image_, ec);
}

void LoopDisk::clear() const {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(path_, ec)) {
    if (e.path().filename() != "lost+found") fs::remove_all(e.path(), ec);
  }
}

bool LoopDisk::leave_free(std::uint64_t left) const {
  // Never the disk beneath: that would fill the machine's.
  if (!seen_mounted(path_)) return false;
  // Written until the disk refuses more, then cut back: block and metadata overheads differ by
  // file system, so free space as reported is no guide.
  platform::UniqueFd fd(
      ::open((path_ / "filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return false;
  const std::string chunk(1 << 16, 'f');
  off_t written = 0;
  for (;;) {
    const ssize_t n = ::write(fd.get(), chunk.data(), chunk.size());
    if (n <= 0) break;
    written += n;
  }
  if (written < static_cast<off_t>(left)) return false;
  if (::ftruncate(fd.get(), written - static_cast<off_t>(left)) != 0) return false;
  return ::fsync(fd.get()) == 0;
}

}  // namespace mv::test
