#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <tuple>

#include "core/messages.h"
#include "platform/file_io.h"
#include "platform/fs_ops.h"
#include "platform/process_entry.h"
#include "platform/replace_file.h"
#include "platform/temp_folder.h"
#include "support/child_checks.h"
#include "support/loop_disk.h"
#include "support/small_disk.h"
#include "support/syscall_rules.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Runs a write that must not wait on the pipe at `fifo`; a writer stuck opening it is released
// by opening the pipe's other end, so a regression fails instead of hanging the suite.
Status without_waiting(const fs::path& fifo, std::function<Status()> write) {
  auto done = std::async(std::launch::async, std::move(write));
  if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the write waited on " << fifo;
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    auto result = done.get();
    if (reader >= 0) ::close(reader);
    return result;
  }
  return done.get();
}

TEST(SafeWriters, RefuseWhatIsNotARegularFileWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
  fs::create_symlink(dir / "pipe.txt", dir / "link-to-pipe.txt");
  fs::create_directory(dir / "folder.txt");
  struct Case {
    const char* name;
    std::function<Status(const std::string&)> write;
  };
  const std::vector<Case> writers = {
      {"replace", [](const std::string& p) { return replace_file_contents(p, "x"); }},
      {"in place", [](const std::string& p) { return write_file_in_place(p, "x"); }},
  };
  for (const auto& w : writers) {
    for (const char* target : {"pipe.txt", "link-to-pipe.txt"}) {
      SCOPED_TRACE(std::string(w.name) + " " + target);
      const std::string path = (dir / target).string();
      auto r = without_waiting(dir / "pipe.txt", [&] { return w.write(path); });
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "Not a regular file");
    }
    auto r = w.write((dir / "folder.txt").string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), os_error_text(EISDIR));
  }
  // The pipe is still a pipe and nothing was left beside it.
  EXPECT_TRUE(fs::is_fifo(dir / "pipe.txt"));
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"pipe.txt", "link-to-pipe.txt", "folder.txt"}));

  // The private temporary files refuse a pipe the same way.
  ASSERT_EQ(::mkfifo((dir / "folder.txt/note.txt").c_str(), 0600), 0);
  auto r = without_waiting(dir / "folder.txt/note.txt", [&] {
    return write_private_file((dir / "folder.txt").string(), "note.txt", "x");
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a regular file");
}

TEST(SafeWriters, ReplacingLeavesNoTemporaryAndKeepsModeAndLinks) {
  TempDir dir;
  const auto real = dir.write("real.txt", "old");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_symlink("real.txt", dir / "link.txt");
  ASSERT_TRUE(replace_file_contents((dir / "link.txt").string(), "new").ok());
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(test::read_file(real), "new");
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));
  // A missing file is created.
  ASSERT_TRUE(replace_file_contents((dir / "fresh.txt").string(), "fresh").ok());
  EXPECT_EQ(test::read_file(dir / "fresh.txt"), "fresh");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"real.txt", "link.txt", "fresh.txt"}));
}

TEST(SafeWriters, AFileSizeLimitFailsTheSaveAndLeavesNothingBehind) {
  TempDir dir;
  const auto existing = dir.write("kept.txt", "old content");
  const std::string big(64 * 1024, 'b');
  for (const auto& target : {existing, dir / "new.txt"}) {
    SCOPED_TRACE(target.string());
    const int code = test::in_child([&] {
      ignore_sigxfsz();
      const struct rlimit limit { 4096, RLIM_INFINITY };
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
      auto r = replace_file_contents(target.string(), big);
      if (r.ok()) return 3;
      return r.error() == os_error_text(EFBIG) ? 0 : 4;
    });
    EXPECT_EQ(code, 0);
  }
  EXPECT_EQ(test::read_file(existing), "old content");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"kept.txt"});
}

// ---- One table of failures over the shared writer ----

constexpr std::size_t kOldSize = 64 * 1024, kNewSize = 128 * 1024;
constexpr uid_t kNobody = 65534;

enum class Shape { Plain, Link, HardLinked, ReadOnly };
enum class Fault { FullDisk, NotWritable, Killed, KilledAtSync, KilledAtModeChange };

// The writers under test: the bytes at once, or a tool writing a temporary that is committed.
Status write_bytes(const std::string& path, std::string_view bytes) {
  return replace_file_contents(path, bytes);
}

Status write_through_temporary(const std::string& path, std::string_view bytes) {
  auto out = ReplacementFile::create(path);
  if (!out) return std::move(out).take_error();
  UniqueFd fd(::open(out->temp_path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!fd.valid()) return os_err(errno);
  // A tool that fails here ends its job, which drops the temporary.
  if (auto w = write_all_bytes(fd.get(), bytes); !w) return w;
  fd.reset();
  return out->commit();
}

using test::ChildChecks;

// Runs `write` in a grandchild whose source bytes past the first half can't be read yet: it
// stops inside its write with the first half written, and is killed there. Answers false when
// the system offers no way to stop it (no userfaultfd).
bool kill_mid_write(const std::function<Status(std::string_view)>& write) {
  int ready[2];
  if (::pipe(ready) != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t size = kNewSize;
    auto* bytes = static_cast<char*>(
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (bytes == MAP_FAILED) ::_exit(3);
    std::fill(bytes, bytes + size / 2, 'n');
    const int uffd = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC));
    uffdio_api api{UFFD_API, 0, 0};
    uffdio_register reg{};
    reg.range = {reinterpret_cast<std::uint64_t>(bytes + size / 2), size / 2};
    reg.mode = UFFDIO_REGISTER_MODE_MISSING;
    if (uffd < 0 || ::ioctl(uffd, UFFDIO_API, &api) != 0 ||
        ::ioctl(uffd, UFFDIO_REGISTER, &reg) != 0 || page <= 0) {
      ::_exit(4);
    }
    // The first read of the second half parks the writer; the parent then kills it.
    std::thread([uffd, out = ready[1]] {
      pollfd p{uffd, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0) {
      }
      (void)!::write(out, "x", 1);
    }).detach();
    (void)write(std::string_view(bytes, size));
    ::_exit(5);
  }
  ::close(ready[1]);
  char byte = 0;
  const bool parked = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return parked && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Runs `write` in a grandchild killed outright when it enters the system call `nr`. Answers
// whether it died there.
bool kill_at_syscall(long nr, const std::function<Status()>& write) {
  const int code = test::in_child([&] {
    if (!test::install_syscall_rules({{nr, test::SyscallRule::Action::Kill}})) return 3;
    (void)write();
    return 4;
  });
  return code == 100 + SIGSYS;
}

struct FailureRow {
  const char* name;
  Shape shape;
  Fault fault;
};

struct WriterColumn {
  const char* name;
  Status (*write)(const std::string&, std::string_view);
};

// Where a row runs: a tmpfs, an ext4 image or an exFAT image mounted for the test (whose
// `leave_free` fills it), or a folder of the build's disk where nothing could be mounted.
struct Disk {
  const char* name;
  fs::path path;
  std::function<bool(std::uint64_t)> leave_free;  // none where nothing is mounted
  bool links = true;                              // hard and symbolic links, modes, owners
};

constexpr int kSkipped = 77;

// The body of one row in a forked child; 0 when every check held.
int run_failure_row(const Disk& disk, const FailureRow& row, const WriterColumn& writer) {
  const bool mounted = static_cast<bool>(disk.leave_free);
  if (!mounted && row.fault == Fault::FullDisk) {
    // No mount possible: a file size limit stands in for the full disk.
    ignore_sigxfsz();
    const struct rlimit limit { kOldSize + 16 * 1024, RLIM_INFINITY };
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  }
  const std::string old(kOldSize, 'o');
  const fs::path real = disk.path / "real.txt";
  {
    UniqueFd fd(::open(real.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid() || !write_all_bytes(fd.get(), old).ok()) return 2;
  }
  fs::path target = real;
  if (row.shape == Shape::Link) {
    target = disk.path / "link.txt";
    fs::create_symlink("real.txt", target);
  } else if (row.shape == Shape::HardLinked) {
    fs::create_hard_link(real, disk.path / "other.txt");
  } else if (row.shape == Shape::ReadOnly) {
    if (::chmod(real.c_str(), 0444) != 0) return 2;
  }
  if (row.fault == Fault::FullDisk && mounted && !disk.leave_free(16 * 1024)) return 2;
  if (row.fault == Fault::NotWritable && ::geteuid() == 0) {
    // Root writes anything: the file and this process go to another user, the folder stays
    // open to everyone, so only the file's own mode refuses.
    if (::chown(real.c_str(), kNobody, kNobody) != 0) return 2;
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 2;
  }
  const auto before = names_in(disk.path);

  ChildChecks check;
  const std::string bytes(kNewSize, 'n');
  const auto write = [&] { return writer.write(target.string(), bytes); };
  if (row.fault == Fault::Killed) {
    if (!kill_mid_write([&](std::string_view b) { return writer.write(target.string(), b); })) {
      return kSkipped;
    }
  } else if (row.fault == Fault::KilledAtSync) {
    check.expect(kill_at_syscall(SYS_fsync, write), "killed at the sync");
  } else if (row.fault == Fault::KilledAtModeChange) {
    check.expect(kill_at_syscall(SYS_fchmod, write), "killed at the mode change");
  } else {
    auto r = write();
    const int code = row.fault == Fault::NotWritable ? EACCES : mounted ? ENOSPC : EFBIG;
    check.expect(!r.ok(), "the write failed");
    if (!r.ok()) {
      check.expect(r.error() == os_error_text(code), "error " + r.error());
    }
  }
  check.expect(test::read_file(real) == old, "the old bytes are intact");
  if (row.shape == Shape::HardLinked) {
    check.expect(test::read_file(disk.path / "other.txt") == old, "the other link is intact");
  }
  if (row.shape == Shape::Link) check.expect(fs::is_symlink(target), "the link stays a link");
  const auto after = names_in(disk.path);
  std::string listed;
  for (const auto& n : after) listed += " " + n;
  check.expect(after == before, "nothing left beside the file:" + listed);
  return check.failures;
}

// The disks a table runs on besides a fresh tmpfs per row: an ext4 and an exFAT image where
// they can be mounted (a skip with the reason elsewhere).
struct ImageDisks {
  std::unique_ptr<test::LoopDisk> ext4, exfat;
  ImageDisks() {
    for (auto [kind, slot, name] : {std::tuple{test::DiskKind::Ext4, &ext4, "ext4"},
                                    std::tuple{test::DiskKind::ExFat, &exfat, "exFAT"}}) {
      auto disk = test::LoopDisk::mount(kind, 16 * 1024 * 1024);
      if (disk) {
        *slot = std::move(*disk);
      } else {
        std::printf("skipped the %s rows: %s\n", name, disk.error().c_str());
      }
    }
  }
  std::vector<Disk> disks() const {
    std::vector<Disk> out;
    const auto add = [&](const char* name, const test::LoopDisk* disk, bool links) {
      if (disk) {
        out.push_back({name, disk->path(),
                       [disk](std::uint64_t left) { return disk->leave_free(left); }, links});
      }
    };
    add("ext4", ext4.get(), true);
    add("exFAT", exfat.get(), false);
    return out;
  }
  void clear() const {
    if (ext4) ext4->clear();
    if (exfat) exfat->clear();
  }
};

TEST(SafeWriters, AFailedOrKilledReplacementLeavesTheOldFileAndNothingElse) {
  const FailureRow rows[] = {
      {"full disk", Shape::Plain, Fault::FullDisk},
      {"full disk through a link", Shape::Link, Fault::FullDisk},
      {"full disk, hard-linked", Shape::HardLinked, Fault::FullDisk},
      {"read-only file", Shape::ReadOnly, Fault::NotWritable},
      {"killed mid-write", Shape::Plain, Fault::Killed},
      {"killed mid-write through a link", Shape::Link, Fault::Killed},
      {"killed at the sync", Shape::Plain, Fault::KilledAtSync},
      {"killed at the mode change", Shape::Plain, Fault::KilledAtModeChange},
  };
  const WriterColumn writers[] = {{"bytes", write_bytes}, {"temporary", write_through_temporary}};
  const ImageDisks images;
  for (const auto& writer : writers) {
    for (const auto& row : rows) {
      // A tool's named temporary can't outlive a kill; that is left to its job's exit path.
      const bool killed = row.fault != Fault::FullDisk && row.fault != Fault::NotWritable;
      if (killed && writer.write == write_through_temporary) continue;
      const auto small = test::SmallDisk::mount(1024 * 1024);
      TempDir dir;
      // Where no disk can be mounted, other users may still create files in this one.
      ::chmod(dir.path().c_str(), 0777);
      std::vector<Disk> disks = {
          small ? Disk{"tmpfs", small->path(),
                       [&small](std::uint64_t left) { return small->leave_free(left); }}
                : Disk{"build disk", dir.path(), {}}};
      for (auto& image : images.disks()) disks.push_back(std::move(image));
      for (const auto& disk : disks) {
        // exFAT keeps no links, modes or owners, and its temporaries have names from the
        // start, which a kill leaves (as the README says).
        if (!disk.links && (row.shape != Shape::Plain || row.fault != Fault::FullDisk)) continue;
        SCOPED_TRACE(std::string(writer.name) + ": " + row.name + " on " + disk.name);
        const int code = test::in_child([&] { return run_failure_row(disk, row, writer); });
        images.clear();
        if (code == kSkipped) {
          std::printf("skipped %s: no userfaultfd here\n", row.name);
          continue;
        }
        EXPECT_EQ(code, 0);
      }
    }
  }
}

// A new file on a file system without hard links (exFAT, FAT, many FUSE mounts): named by a
// rename that replaces nothing. On a mounted exFAT image, and on the build's disk with the
// calls such a file system refuses refused.
TEST(SafeWriters, NewFilesAreSavedWhereTheFileSystemMakesNoLinks) {
  const WriterColumn writers[] = {{"bytes", write_bytes}, {"temporary", write_through_temporary}};
  const ImageDisks images;
  TempDir dir;
  std::vector<std::pair<std::string, fs::path>> places = {{"refused calls", dir.path()}};
  if (images.exfat) places.emplace_back("exFAT", images.exfat->path());
  for (const auto& [name, folder] : places) {
    for (const auto& writer : writers) {
      SCOPED_TRACE(name + ": " + writer.name);
      const bool refused_calls = folder == dir.path();
      const int code = test::in_child([&, folder = folder] {
        if (refused_calls && !test::install_syscall_rules(test::exfat_like_rules())) return 3;
        ChildChecks check;
        for (const char* file : {"lecture.srt", "crop.png"}) {
          auto made = writer.write((folder / file).string(), "new text");
          check.expect(made.ok(),
                       std::string("saved ") + file + ": " + (made.ok() ? "" : made.error()));
          check.expect(test::read_file(folder / file) == "new text", "the new file's bytes");
        }
        check.expect(writer.write((folder / "lecture.srt").string(), "second").ok(), "replaced");
        check.expect(test::read_file(folder / "lecture.srt") == "second", "the second text");
        check.expect(names_in(folder) == std::set<std::string>{"lecture.srt", "crop.png"},
                     "nothing else in the folder");
        return check.failures;
      });
      EXPECT_EQ(code, 0);
      fs::remove(folder / "lecture.srt");
      fs::remove(folder / "crop.png");
    }
  }
}

// A USB stick's file system refuses some characters in names and answers as if the folder were
// missing: a save under such a name says the rule and leaves nothing on the stick. A file
// system that holds the name saves it.
TEST(SafeWriters, ANameAStickCantHoldIsAnsweredWithTheRule) {
  auto stick = test::LoopDisk::mount(test::DiskKind::ExFat, 16 * 1024 * 1024);
  if (!stick) GTEST_SKIP() << "no exFAT image could be mounted: " << stick.error();
  const WriterColumn writers[] = {{"bytes", write_bytes}, {"temporary", write_through_temporary}};
  TempDir dir;
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    auto saved = writer.write(((*stick)->path() / "scene: 1?.png").string(), "picture");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(),
              "The name \"scene: 1?.png\" has characters this folder's file system can't hold "
              "(: ?)");
    EXPECT_TRUE(fs::is_empty((*stick)->path()));
    ASSERT_TRUE(writer.write((dir / "scene: 1?.png").string(), "picture").ok());
    EXPECT_EQ(test::read_file(dir / "scene: 1?.png"), "picture");
  }
}

// An extended attribute's value, or none.
std::optional<std::string> attribute(const fs::path& file, const char* name) {
  char value[256];
  const ssize_t n = ::getxattr(file.c_str(), name, value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

// A save keeps the old file's extended attributes and its access-control list, as a move does.
TEST(SafeWriters, ASaveKeepsTheFilesAttributesAndAccessList) {
  // An access list giving the user nobody read access: its header, then the owner, the named
  // user, the owning group, the mask and the others (tag, permissions, id).
  const auto entry = [](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    std::string out(8, '\0');
    std::memcpy(out.data(), &tag, 2);
    std::memcpy(out.data() + 2, &perm, 2);
    std::memcpy(out.data() + 4, &id, 4);
    return out;
  };
  const std::uint32_t version = 2;
  std::string acl(reinterpret_cast<const char*>(&version), 4);
  acl += entry(0x01, 6, UINT32_MAX) + entry(0x02, 4, 65534) + entry(0x04, 4, UINT32_MAX) +
         entry(0x10, 4, UINT32_MAX) + entry(0x20, 0, UINT32_MAX);
  const WriterColumn writers[] = {{"bytes", write_bytes}, {"temporary", write_through_temporary}};
  TempDir dir;
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    const auto file = dir.write("talk.srt", "old");
    ASSERT_EQ(::setxattr(file.c_str(), "user.origin", "lecture 3", 9, 0), 0);
    if (::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
      GTEST_SKIP() << "no access-control lists here: " << os_error_text(errno);
    }
    const auto acl_before = attribute(file, "system.posix_acl_access");
    ASSERT_TRUE(writer.write(file.string(), "new text").ok());
    EXPECT_EQ(test::read_file(file), "new text");
    EXPECT_EQ(attribute(file, "user.origin"), "lecture 3");
    EXPECT_EQ(attribute(file, "system.posix_acl_access"), acl_before);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::group_all, fs::perms::group_read);
    fs::remove(file);
  }
  // A folder's default list is for new files: a saved file that had no list of its own gets
  // none, and its mode stays.
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::setxattr(shared.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0);
  for (const auto& writer : writers) {
    SCOPED_TRACE(std::string("in a folder with a default list: ") + writer.name);
    const auto file = dir.write("shared/private.srt", "old");
    ASSERT_EQ(::removexattr(file.c_str(), "system.posix_acl_access"), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(writer.write(file.string(), "new text").ok());
    EXPECT_EQ(test::read_file(file), "new text");
    EXPECT_EQ(attribute(file, "system.posix_acl_access"), std::nullopt);
    EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0640));
    fs::remove(file);
  }
}

TEST(SafeWriters, AHardLinkedFileIsRewrittenInPlaceAndCutToTheNewLength) {
  TempDir dir;
  const auto real = dir.write("real.txt", std::string(4096, 'o'));
  fs::create_hard_link(real, dir / "other.txt");
  ASSERT_TRUE(replace_file_contents(real.string(), "short").ok());
  EXPECT_EQ(test::read_file(dir / "other.txt"), "short");
  ASSERT_TRUE(write_through_temporary((dir / "other.txt").string(), "from a tool").ok());
  EXPECT_EQ(test::read_file(real), "from a tool");
  EXPECT_EQ(fs::hard_link_count(real), 2u);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"real.txt", "other.txt"}));
}

TEST(SafeWriters, ATemporaryKeepsTheExtensionAndGoesWithoutACommit) {
  TempDir dir;
  const auto photo = dir.write("photo.webp", "old");
  ASSERT_EQ(::chmod(photo.c_str(), 0600), 0);
  {
    auto out = ReplacementFile::create(photo.string());
    ASSERT_TRUE(out.ok()) << out.error();
    const fs::path temp = out->temp_path();
    EXPECT_EQ(temp.parent_path(), dir.path());
    EXPECT_EQ(temp.extension(), ".webp");
    EXPECT_EQ(temp.filename().string().front(), '.');
    EXPECT_FALSE(out->holds_data());
    // The exit path removes what no writer committed.
    remove_pending_replacements();
    EXPECT_FALSE(fs::exists(temp));
    auto empty = out->commit();
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), kEmptyResultText);
  }
  EXPECT_EQ(test::read_file(photo), "old");
  ASSERT_TRUE(write_through_temporary(photo.string(), "new").ok());
  EXPECT_EQ(test::read_file(photo), "new");
  EXPECT_EQ(fs::status(photo).permissions(), fs::perms(0600));
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"photo.webp"});
}

}  // namespace
}  // namespace mv::platform
