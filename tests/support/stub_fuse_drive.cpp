/*
 * Serves a fixed set of files by speaking the kernel's FUSE protocol directly from a forked child.
 * The parent mounts the drive and hands the device to the child, whose loop reads a request,
 * answers it and reads the next. Requests to change something are refused with EROFS and noted in
 * a pipe, which the parent reads to tell what was asked. Signals stop and wake the child, so the
 * drive can be made to leave its requests waiting.
 */
#include "support/stub_fuse_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "core/messages.h"

namespace mv::test {

namespace {

constexpr std::uint64_t kRoot = FUSE_ROOT_ID;

struct StubFile {
  std::string name, contents;
};

// Node numbers come from a file's place in the list: the root is 1, the first file 2, the next 3.
// The list must therefore keep its order while the drive is mounted.
class Driver {
 public:
  Driver(int device, int log, std::vector<StubFile> files, uid_t owner)
      : device_(device), log_(log), files_(std::move(files)), owner_(owner) {}

  [[noreturn]] void serve() {
    std::vector<char> buffer(1 << 20);
    for (;;) {
      // Each read of the device gives one whole request, so the buffer must hold the largest one.
      // ENOENT means that the request was withdrawn before it could be read, and the next one is
      // waited for.
      const ssize_t n = ::read(device_, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
      if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) ::_exit(0);  // unmounted
      answer(*reinterpret_cast<const fuse_in_header*>(buffer.data()),
             buffer.data() + sizeof(fuse_in_header));
    }
  }

 private:
  void reply(const fuse_in_header& in, int error, const void* body = nullptr,
             std::size_t size = 0) {
    fuse_out_header out{};
    // An error goes out as the bare header of 16 bytes, with the errno negated and no body. The
    // kernel finds the waiting request by `unique`.
    out.len = static_cast<std::uint32_t>(sizeof out + (error == 0 ? size : 0));
    out.error = -error;
    out.unique = in.unique;
    // Header and body must go out in a single call, since the kernel takes each write to the
    // device as one complete reply.
    iovec parts[2] = {{&out, sizeof out}, {const_cast<void*>(body), error == 0 ? size : 0}};
    (void)!::writev(device_, parts, parts[1].iov_len ? 2 : 1);
  }

  // Attributes kept by the kernel for no time at all: each look asks again.
  fuse_attr attr_of(std::uint64_t node) const {
    fuse_attr a{};
    a.ino = node;
    a.uid = owner_;
    a.gid = ::getgid();
    a.blksize = 4096;
    if (node == kRoot) {
      a.mode = S_IFDIR | 0755;
      a.nlink = 2;
    } else {
      a.mode = S_IFREG | 0644;
      a.nlink = 1;
      // Node 2 is files_[0]. This holds only for nodes that a lookup or a folder listing gave out.
      a.size = files_[node - kRoot - 1].contents.size();
    }
    return a;
  }

  void noted_change(const char* what, const char* name) {
    const std::string line = std::string(what) + " " + (name ? name : "") + "\n";
    (void)!::write(log_, line.data(), line.size());
  }

  void answer(const fuse_in_header& in, const char* body) {
    switch (in.opcode) {
      case FUSE_INIT: {
        const auto* init = reinterpret_cast<const fuse_init_in*>(body);
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        // Both sides speak the lower of the two minor versions, so neither gets a message it
        // doesn't know.
        out.minor = std::min<std::uint32_t>(init->minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = init->max_readahead;
        out.max_write = 4096;
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.time_gran = 1;
        return reply(in, 0, &out, sizeof out);
      }
      case FUSE_LOOKUP: {
        // The drive has no subfolders, so names exist only under the root.
        if (in.nodeid != kRoot) return reply(in, ENOENT);
        for (std::size_t i = 0; i < files_.size(); ++i) {
          if (files_[i].name != body) continue;
          fuse_entry_out out{};
          out.nodeid = kRoot + 1 + i;
          out.attr = attr_of(out.nodeid);
          return reply(in, 0, &out, sizeof out);
        }
        return reply(in, ENOENT);
      }
      case FUSE_GETATTR: {
        fuse_attr_out out{};
        out.attr = attr_of(in.nodeid);
        return reply(in, 0, &out, sizeof out);
      }
      case FUSE_OPEN:
      case FUSE_OPENDIR: {
        fuse_open_out out{};
        out.fh = in.nodeid;
        return reply(in, 0, &out, sizeof out);
      }
      case FUSE_READ: {
        const auto* read = reinterpret_cast<const fuse_read_in*>(body);
        const std::string& contents = files_[in.nodeid - kRoot - 1].contents;
        // A read past the end is cut to an empty one, which means end of file: with 10 bytes of
        // contents and an offset of 4096, `from` is 10 and no bytes are sent.
        const std::size_t from = std::min<std::size_t>(read->offset, contents.size());
        return reply(in, 0, contents.data() + from,
                     std::min<std::size_t>(read->size, contents.size() - from));
      }
      case FUSE_READDIR:
        return read_folder(in, *reinterpret_cast<const fuse_read_in*>(body));
      case FUSE_STATFS: {
        // The block counts stay zero, so the drive reports no free space.
        fuse_statfs_out out{};
        out.st.bsize = out.st.frsize = 4096;
        out.st.namelen = 255;
        return reply(in, 0, &out, sizeof out);
      }
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR:
      case FUSE_FLUSH:
      case FUSE_FSYNC:
      case FUSE_FSYNCDIR:
      case FUSE_ACCESS:
      case FUSE_DESTROY:
        return reply(in, 0);
      // The kernel expects no reply to a forget, and nodes last as long as the driver, so nothing
      // is released. An interrupt finds nothing to stop, as each request is answered before the
      // next is read.
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT:
        return;
      case FUSE_UNLINK:
        noted_change("UNLINK", body);
        return reply(in, EROFS);
      case FUSE_RMDIR:
        noted_change("RMDIR", body);
        return reply(in, EROFS);
      case FUSE_RENAME:
      case FUSE_RENAME2:
        // The body of a rename starts with a structure rather than a name, so the line carries no
        // name.
        noted_change("RENAME", nullptr);
        return reply(in, EROFS);
      case FUSE_MKDIR:
      case FUSE_MKNOD:
      case FUSE_CREATE:
      case FUSE_SYMLINK:
      case FUSE_LINK:
      case FUSE_WRITE:
      case FUSE_SETATTR:
      case FUSE_SETXATTR:
      case FUSE_REMOVEXATTR:
        // These bodies differ in layout, so the opcode is noted instead: a mkdir gives "CHANGE 9".
        noted_change("CHANGE", std::to_string(in.opcode).c_str());
        return reply(in, EROFS);
      default:
        return reply(in, ENOSYS);
    }
  }

  // An offset is an index into the entries, and each entry carries the index of the one after it.
  // If a reply had room only for "." and "..", the next read comes with offset 2 and starts at the
  // first file. An empty reply ends the listing.
  void read_folder(const fuse_in_header& in, const fuse_read_in& read) {
    std::vector<std::pair<std::string, std::uint64_t>> entries = {{".", kRoot}, {"..", kRoot}};
    for (std::size_t i = 0; i < files_.size(); ++i) {
      entries.emplace_back(files_[i].name, kRoot + 1 + i);
    }
    std::vector<char> out;
    for (std::size_t i = read.offset; i < entries.size(); ++i) {
      const auto& [name, node] = entries[i];
      // Entries are padded to 8 bytes: a name of 5 after the 24 bytes before it makes 29, rounded
      // up to 32. The padding is zeroed by the resize.
      const std::size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size());
      if (out.size() + size > read.size) break;
      const std::size_t at = out.size();
      out.resize(at + size, 0);
      // Taken only after the resize, which may move the storage.
      auto* d = reinterpret_cast<fuse_dirent*>(out.data() + at);
      d->ino = node;
      d->off = i + 1;
      d->namelen = static_cast<std::uint32_t>(name.size());
      d->type = node == kRoot ? DT_DIR : DT_REG;
      std::memcpy(out.data() + at + FUSE_NAME_OFFSET, name.data(), name.size());
    }
    reply(in, 0, out.data(), out.size());
  }

  int device_, log_;
  std::vector<StubFile> files_;
  uid_t owner_;
};

}  // namespace

int StubFuseDrive::open_device() {
  return ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
}

// Takes over `device`: it is closed here whether the mount succeeds or fails, and afterwards only
// the child holds it.
Result<std::unique_ptr<StubFuseDrive>> StubFuseDrive::mount(
    int device, const std::string& at, const std::map<std::string, std::string>& files,
    uid_t owner) {
  // Permissions checked by the kernel on attributes it asks for each time, as exFAT's driver has
  // it.
  const std::string options =
      "fd=" + std::to_string(device) +
      ",rootmode=40000,default_permissions,user_id=" + std::to_string(owner) +
      ",group_id=" + std::to_string(::getgid());
  if (::mount("stub", at.c_str(), "fuse.stub", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    const int code = errno;
    ::close(device);
    return err("mounting a FUSE drive: " + os_error_text(code));
  }
  int log[2];
  if (::pipe2(log, O_CLOEXEC) != 0) {
    ::umount2(at.c_str(), MNT_DETACH);
    ::close(device);
    return err("pipe: " + os_error_text(errno));
  }
  std::vector<StubFile> served;
  for (const auto& [name, contents] : files) served.push_back({name, contents});
  // The mount is already in place though nobody serves it yet: the kernel queues its requests
  // until the child reads them.
  const pid_t driver = ::fork();
  if (driver == 0) {
    ::close(log[0]);
    Driver(device, log[1], std::move(served), owner).serve();
  }
  ::close(device);
  ::close(log[1]);
  if (driver < 0) {
    ::umount2(at.c_str(), MNT_DETACH);
    ::close(log[0]);
    return err("fork: " + os_error_text(errno));
  }
  ::fcntl(log[0], F_SETFL, O_NONBLOCK);
  return std::unique_ptr<StubFuseDrive>(new StubFuseDrive(at, driver, log[0]));
}

StubFuseDrive::~StubFuseDrive() {
  // Woken before the unmount, so that requests held up by stop() can still be answered.
  resume();
  ::umount2(at_.c_str(), MNT_DETACH);
  ::kill(driver_, SIGKILL);
  ::waitpid(driver_, nullptr, 0);
  ::close(log_);
}

void StubFuseDrive::stop() {
  ::kill(driver_, SIGSTOP);
  // Stopped once the system says so: no request is answered from here on.
  for (;;) {
    siginfo_t info{};
    // kill() returns before the stop has taken effect, so the child's state is waited for. WNOWAIT
    // only looks at it and leaves it to be collected later.
    if (::waitid(P_PID, static_cast<id_t>(driver_), &info, WSTOPPED | WNOWAIT) != 0) return;
    if (info.si_code == CLD_STOPPED) return;
  }
}

void StubFuseDrive::resume() {
  ::kill(driver_, SIGCONT);
}

// Gives every line since the mount, not just the new ones, as asked_ keeps what earlier calls
// read. The pipe doesn't block, so reading ends when it is empty.
std::vector<std::string> StubFuseDrive::changes_asked() {
  char buffer[4096];
  for (ssize_t n; (n = ::read(log_, buffer, sizeof buffer)) > 0;) asked_.append(buffer, n);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < asked_.size();) {
    const auto end = asked_.find('\n', start);
    lines.push_back(asked_.substr(start, end - start));
    // Without a final line break the rest of the text is the last line, and the loop ends there.
    start = end == std::string::npos ? asked_.size() : end + 1;
  }
  return lines;
}

}  // namespace mv::test
