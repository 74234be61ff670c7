#include "platform/fs_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "core/messages.h"
#include "core/path_parts.h"
#include "core/text.h"
#include "platform/file_access.h"
#include "platform/file_io.h"
#include "platform/folder_road.h"
#include "platform/held_entry.h"
#include "platform/secure_random.h"
#include "platform/system_folders.h"
#include "platform/temp_names.h"

namespace mv::platform {

namespace {

constexpr std::string_view kCopyStagingPrefix = ".miravane-copy-";
constexpr std::string_view kTakenPrefix = ".miravane-moving-";

// A rename lasts only once its folder is synced; a failure here loses nothing.
void sync_parent(const std::string& path) {
  const std::string bare = strip_trailing_slashes(path);
  const auto slash = bare.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : bare.substr(0, slash);
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

Status copy_content(int in, int out) {
  bool use_range = true;
  for (;;) {
    if (use_range) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return ok_status();
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
          errno != EPERM) {
        return os_err(errno);
      }
      use_range = false;  // unsupported between these files: plain reads and writes
    }
    char buf[1 << 16];
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) return ok_status();
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_err(errno);
    }
    auto w = write_all(out, buf, static_cast<std::size_t>(n));
    if (!w) return w;
  }
}

Status copy_metadata(int in, int out, const struct stat& st) {
  auto x = copy_extended_attributes(in, out);
  if (!x) return x;
  mode_t mode = st.st_mode & 07777;
  if (::fchown(out, st.st_uid, st.st_gid) != 0) {
    // Not allowed to give the file away: keep the group where we may, and drop the set-id bits
    // that would otherwise apply to the wrong owner.
    mode &= ~static_cast<mode_t>(S_ISUID);
    if (::fchown(out, static_cast<uid_t>(-1), st.st_gid) != 0) {
      mode &= ~static_cast<mode_t>(S_ISGID);
    }
  }
  if (::fchmod(out, mode) != 0) return os_err(errno);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out, times) != 0) return os_err(errno);
  return ok_status();
}

// Removes the entry `name` below `dir` when it is still the file open as `fd`.
void remove_made_file(int dir, const char* name, int fd) {
  struct stat made, there;
  if (::fstat(fd, &made) == 0 && ::fstatat(dir, name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      made.st_dev == there.st_dev && made.st_ino == there.st_ino) {
    ::unlinkat(dir, name, 0);
  }
}

Status copy_open_file(int in, int out, const struct stat& st, bool flush) {
  if (auto c = copy_content(in, out); !c) return c;
  if (auto m = copy_metadata(in, out, st); !m) return m;
  if (flush && ::fsync(out) != 0) return os_err(errno);
  return ok_status();
}

EntryStamp stamp_of(const struct stat& st) {
  return EntryStamp{st.st_dev, st.st_ino, st.st_mode, st.st_size, st.st_mtim, st.st_ctim};
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The same entry: by its inode number only where the file system keeps it (see
// keeps_inode_numbers).
bool same_identity(const EntryStamp& stamp, const struct stat& st, bool by_inode = true) {
  return stamp.dev == st.st_dev && (!by_inode || stamp.ino == st.st_ino) &&
         (stamp.mode & S_IFMT) == (st.st_mode & S_IFMT);
}

// Whether the entry is still as it was stamped; a change of its change time alone is let
// through where `ctime_may_differ` (another of its names was removed meanwhile).
bool unchanged_since(const EntryStamp& stamp, const struct stat& st, bool ctime_may_differ,
                     bool by_inode = true) {
  return same_identity(stamp, st, by_inode) && stamp.size == st.st_size &&
         same_time(stamp.mtime, st.st_mtim) &&
         (ctime_may_differ || same_time(stamp.ctime, st.st_ctim));
}

// Whether a file keeps its inode number once the kernel has forgotten it: a FUSE driver (such
// as exFAT's) may number it anew at its next lookup.
bool keeps_inode_numbers(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) != 0 || fs.f_type != FUSE_SUPER_MAGIC;
}

// Whether the times of an entry as stamped can tell a rewrite: not where its file system keeps
// no change time, nor where it reads as the modification time in whole seconds (a driver
// that keeps neither a change time nor fractions of a second).
bool times_tell(const EntryStamp& stamp, bool file_system_keeps_them) {
  return file_system_keeps_them &&
         !(same_time(stamp.ctime, stamp.mtime) && stamp.mtime.tv_nsec == 0);
}

// Whether the two open files hold the same bytes.
Result<bool> same_content(int a, int b) {
  constexpr std::size_t kChunk = 1 << 16;
  std::vector<char> x(kChunk), y(kChunk);
  for (std::uint64_t at = 0;; at += kChunk) {
    auto n = read_at(a, x.data(), kChunk, at);
    if (!n) return std::move(n).take_error();
    auto m = read_at(b, y.data(), kChunk, at);
    if (!m) return std::move(m).take_error();
    if (*n != *m || std::memcmp(x.data(), y.data(), *n) != 0) return false;
    if (*n < kChunk) return true;
  }
}

// Copies the regular file src_name (never through a link) below src_dir into the new file
// dst_name below dst_dir; a failed copy leaves nothing there. Answers the source as it was
// copied, or none when it changed while it was copied: its copy is then removed, so that only the
// source holds it.
Result<std::optional<EntryStamp>> copy_file_at(int src_dir, const char* src_name, int dst_dir,
                                               const char* dst_name, bool flush) {
  struct stat st;
  if (::fstatat(src_dir, src_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return os_err(errno);
  if (!S_ISREG(st.st_mode)) return err(kNotRegularFileText);
  // Non-blocking so that a file swapped for a pipe in between is never waited on.
  UniqueFd in(
      ::openat(src_dir, src_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (!in.valid()) return os_err(errno);
  if (::fstat(in.get(), &st) != 0) return os_err(errno);
  if (!S_ISREG(st.st_mode)) return err(kNotRegularFileText);
  ::fcntl(in.get(), F_SETFL, 0);
  UniqueFd out(
      ::openat(dst_dir, dst_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return os_err(errno);
  auto copied = copy_open_file(in.get(), out.get(), st, flush);
  struct stat after;
  if (copied && ::fstat(in.get(), &after) != 0) copied = os_err(errno);
  if (!copied) {
    remove_made_file(dst_dir, dst_name, out.get());
    return std::move(copied).take_error();
  }
  const EntryStamp before = stamp_of(st);
  if (!unchanged_since(before, after, false)) {
    remove_made_file(dst_dir, dst_name, out.get());
    return std::optional<EntryStamp>();
  }
  return std::optional<EntryStamp>(before);
}

// The target text of the link `name` below `dir`.
Result<std::string> read_link_at(int dir, const char* name) {
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return os_err(errno);
  if (!S_ISLNK(st.st_mode)) return os_err(EINVAL);
  std::vector<char> target(static_cast<std::size_t>(st.st_size) + 1);
  for (;;) {
    const ssize_t n = ::readlinkat(dir, name, target.data(), target.size());
    if (n < 0) return os_err(errno);
    if (static_cast<std::size_t>(n) < target.size()) {
      return std::string(target.data(), static_cast<std::size_t>(n));
    }
    target.resize(target.size() * 2);  // it grew since the stat
  }
}

// Makes the link dst_name below dst_dir with the target text of the link src_name below src_dir,
// and its owner and times where allowed. `made` receives the errno of the link's creation.
Status copy_link_at(int src_dir, const char* src_name, int dst_dir, const char* dst_name,
                    int* made = nullptr) {
  struct stat st;
  if (::fstatat(src_dir, src_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return os_err(errno);
  auto target = read_link_at(src_dir, src_name);
  if (!target) return std::move(target).take_error();
  if (::symlinkat(target->c_str(), dst_dir, dst_name) != 0) {
    if (made) *made = errno;
    return os_err(errno);
  }
  // Neither is worth failing a move for: a link's own owner and times are seldom looked at.
  (void)::fchownat(dst_dir, dst_name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::utimensat(dst_dir, dst_name, times, AT_SYMLINK_NOFOLLOW);
  return ok_status();
}

std::string joined_relative(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

Error link_refusal(const std::string& path) {
  return err(path + " is a symbolic link");
}

std::optional<FileId> identity_of_fd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

}  // namespace

bool is_link(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

FileKind kind_following_links(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FileKind::Missing;
  if (S_ISDIR(st.st_mode)) return FileKind::Folder;
  if (S_ISREG(st.st_mode)) return FileKind::Regular;
  return FileKind::Other;
}

std::optional<FileId> file_identity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::optional<std::string> canonical_path(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

Status make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return os_err(errno);
  return ok_status();
}

Status make_folders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (!ec && kind_following_links(path) == FileKind::Folder) return ok_status();
  // A dangling link in the way is named as what it is.
  if (is_link(strip_trailing_slashes(path))) return link_refusal(strip_trailing_slashes(path));
  return ec ? err(os_error_text(ec.value())) : os_err(ENOTDIR);
}

Status check_folder_writable(const std::string& folder) {
  UniqueFd probe(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (probe.valid()) return ok_status();
  if (errno != EOPNOTSUPP && errno != EISDIR) return os_err(errno);
  const auto named = unique_temp_path(folder, "", "write-check", "tmp");
  probe.reset(::open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!probe.valid()) return os_err(errno);
  ::unlink(named.c_str());
  return ok_status();
}

int rename_no_replace_at(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a second name made for the file (which never replaces one)
  // and the first one dropped, where it makes links.
  if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
    ::unlinkat(from_dir, from, 0);
    return 0;
  }
  if (!makes_no_links(errno)) return errno;
  // Else (a folder; exFAT, FAT and FUSE drivers like it, which have neither) a rename after a
  // check that finds no entry, not even a dangling link, there.
  struct stat st;
  if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

int rename_no_replace(const std::string& from, const std::string& to) {
  return rename_no_replace_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

int exchange_paths(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

std::optional<RenameError> rename_path(const std::string& from, const std::string& to) {
  const int code = rename_no_replace(from, to);
  if (code == 0) return std::nullopt;
  return RenameError{code == EXDEV, os_error_text(code)};
}

CopyStaging copy_staging(const std::string& to) {
  static std::atomic<unsigned long> counter{0};
  const std::string bare = strip_trailing_slashes(to);
  const auto slash = bare.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : bare.substr(0, slash + 1);
  // Random too, so movers on other machines sharing the folder never pick the same name.
  const auto random = secure_random_hex(4);
  const auto tie = secure_random_hex(16);
  return CopyStaging{(slash == std::string::npos ? "./" : folder) +
                         std::string(kCopyStagingPrefix) + std::to_string(::getpid()) + "-" +
                         std::to_string(++counter) + "-" + (random ? *random : std::string("0")),
                     tie ? *tie : std::string()};
}

bool is_copy_staging_name(const std::string& name) {
  return name.starts_with(kCopyStagingPrefix) && name.size() > kCopyStagingPrefix.size();
}

bool is_taken_name(const std::string& name) {
  return name.starts_with(kTakenPrefix) && name.size() > kTakenPrefix.size();
}

Status put_back_taken(const std::string& hidden, const std::string& name) {
  struct stat away, there;
  if (::lstat(hidden.c_str(), &away) != 0) return errno == ENOENT ? ok_status() : os_err(errno);
  if (!S_ISREG(away.st_mode)) return ok_status();
  const int code = rename_no_replace(hidden, name);
  if (code == 0) return ok_status();
  if (code != EEXIST) return os_err(code);
  // Killed between a link and an unlink, the file is under both names; else a newer file took
  // the name, and the taken one stays hidden rather than replace it.
  if (::lstat(name.c_str(), &there) == 0 && there.st_dev == away.st_dev &&
      there.st_ino == away.st_ino) {
    ::unlink(hidden.c_str());
  }
  return ok_status();
}

bool makes_no_links(int code) {
  return code == ENOSYS || code == EPERM || code == EOPNOTSUPP || code == EMLINK;
}

Status copy_extended_attributes(int in, int out) {
  ssize_t size = ::flistxattr(in, nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP) return ok_status();
    return os_err(errno);
  }
  std::vector<char> names(static_cast<std::size_t>(size) + 1);
  size = ::flistxattr(in, names.data(), names.size());
  if (size < 0) return os_err(errno);
  std::vector<char> value;
  for (ssize_t off = 0; off < size;) {
    const char* name = names.data() + off;
    off += static_cast<ssize_t>(std::strlen(name)) + 1;
    ssize_t len = ::fgetxattr(in, name, nullptr, 0);
    if (len < 0) {
      if (errno == ENODATA) continue;
      return os_err(errno);
    }
    value.resize(static_cast<std::size_t>(len) + 1);
    len = ::fgetxattr(in, name, value.data(), value.size());
    if (len < 0) return os_err(errno);
    if (::fsetxattr(out, name, value.data(), static_cast<std::size_t>(len), 0) != 0) {
      // Attributes the target can't hold or that we may not set are skipped, as the owner is.
      if (errno == ENOTSUP || errno == EPERM || errno == EACCES) continue;
      return os_err(errno);
    }
  }
  return ok_status();
}

namespace {

using Step = CopyError::Step;

CopyError copy_failed(Step step, std::string text) {
  return CopyError{step, std::move(text), {}, {}};
}

CopyError copy_failed(Step step, int code) {
  return copy_failed(step, os_error_text(code));
}

CopyError entry_refusal(Step step, std::string entry) {
  return CopyError{step, {}, std::move(entry), {}};
}

UniqueFd open_folder_no_follow(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd duplicate(int fd) {
  return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

// The same folder with a listing position of its own (a duplicate shares it).
UniqueFd reopen_folder(int fd) {
  return UniqueFd(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Opens `relative` below the open folder `root` without leaving it or following any link.
UniqueFd open_beneath(int root, const std::string& relative, std::uint64_t flags) {
  open_how how{};
  how.flags = flags | O_CLOEXEC | O_NOFOLLOW;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  return UniqueFd(static_cast<int>(
      ::syscall(SYS_openat2, root, relative.empty() ? "." : relative.c_str(), &how, sizeof how)));
}

// The entry's own kind (a link is not followed): from the listing, else from its metadata.
Result<mode_t> entry_kind(int dir, const RoadEntry& e) {
  switch (e.type) {
    case DT_DIR:
      return mode_t{S_IFDIR};
    case DT_REG:
      return mode_t{S_IFREG};
    case DT_LNK:
      return mode_t{S_IFLNK};
    default:
      break;
  }
  struct stat st;
  if (::fstatat(dir, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_err(errno);
  return st.st_mode & S_IFMT;
}

// The last name of a path.
std::string last_name(const std::string& path) {
  const std::string bare = strip_trailing_slashes(path);
  const auto slash = bare.rfind('/');
  return slash == std::string::npos ? bare : bare.substr(slash + 1);
}

// The folder a path names an entry of.
std::string folder_of(const std::string& path) {
  const auto parent = path_parent(strip_trailing_slashes(path));
  return parent && !parent->empty() ? *parent : std::string(".");
}

// The path below the root of the folder being worked in, kept as a walk goes down and up.
class RelativePath {
 public:
  const std::string& text() const { return text_; }
  std::string with(const std::string& name) const { return joined_relative(text_, name); }
  void down(const std::string& name) {
    sizes_.push_back(text_.size());
    text_ = with(name);
  }
  void up() {
    text_.resize(sizes_.back());
    sizes_.pop_back();
  }

 private:
  std::string text_;
  std::vector<std::size_t> sizes_;
};

// What a walk's step answers; Again, for a folder just left: list it once more.
enum class Go { On, Stop, Again };

// The frame every walk of a tree here shares, never following a link: each folder's listing, the
// way into a folder its step enters and back out once that folder's listing ends, and the path of
// the folder being listed below the start.
class TreeWalk {
 public:
  struct End {
    enum class Kind { Done, Stopped, Failed } kind;
    std::string text;  // why it failed: a listing, or the way back up
  };

  explicit TreeWalk(FolderRoad road) : road_(std::move(road)) {}

  int fd() const { return road_.fd(); }
  std::size_t depth() const { return road_.depth(); }
  // An entry's path below the start.
  std::string path_of(const std::string& name) const { return relative_.with(name); }
  const std::string& folder() const { return relative_.text(); }

  // Enters the folder `name` of the folder being listed: its entries come next.
  Status enter(const std::string& name) {
    auto down = road_.down(name);
    if (down) {
      relative_.down(name);
      removed_at_entry_.push_back(removed_);
    }
    return down;
  }

  // The same, except that a folder on another device is not entered: false.
  Result<bool> enter_on_device(const std::string& name) {
    auto down = road_.down_on_device(name);
    if (down && *down) {
      relative_.down(name);
      removed_at_entry_.push_back(removed_);
    }
    return down;
  }

  // Counts an entry the step removed. Some file systems (exFAT's FUSE driver) skip entries of a
  // listing when others are removed during it, so a folder emptied so may need another listing.
  void removed_one() { ++removed_; }
  std::size_t removed() const { return removed_; }

  // Hands every entry to `step` (entry) -> Go, and, once a folder's listing ends and the walk is
  // back in its parent, the folder's name to `left` (name, whether entries were removed below it
  // since it was entered) -> Go. A listing that fails ends the walk, or only that folder's
  // listing where `past_listing_errors`.
  template <class OnEntry, class OnLeft>
  End run(OnEntry&& step, OnLeft&& left, bool past_listing_errors = false) {
    RoadEntry e;
    int error = 0;
    for (;;) {
      if (!road_.next(e, error)) {
        if (error != 0 && !past_listing_errors) return {End::Kind::Failed, os_error_text(error)};
        if (road_.depth() == 0) return {End::Kind::Done, {}};
        const std::string name = road_.name();
        if (auto up = road_.up(); !up) return {End::Kind::Failed, up.error()};
        relative_.up();
        const bool removed_any = removed_ != removed_at_entry_.back();
        removed_at_entry_.pop_back();
        const Go go = left(name, removed_any);
        if (go == Go::Stop) return {End::Kind::Stopped, {}};
        // Bounded, in case a removal keeps leaving an entry behind (a FUSE driver renames a
        // removed file that is still open). Only removals list again, and they stay on their
        // device.
        if (go == Go::Again && ++relistings_ <= kMostRelistings) {
          if (auto again = enter_on_device(name); !again) {
            return {End::Kind::Failed, again.error()};
          }
        }
        continue;
      }
      if (step(e) == Go::Stop) return {End::Kind::Stopped, {}};
    }
  }

 private:
  FolderRoad road_;
  RelativePath relative_;
  static constexpr int kMostRelistings = 64;
  std::size_t removed_ = 0;
  std::vector<std::size_t> removed_at_entry_;
  int relistings_ = 0;
};

// Passes over a folder being emptied, for the same reason.
constexpr int kMostPasses = 8;

// A walk's end as the error of a copy: what its steps stopped with, or the walk's own failure
// (a listing, or the way back up).
std::optional<CopyError> copy_walk_end(const TreeWalk::End& end, std::optional<CopyError>& failed) {
  switch (end.kind) {
    case TreeWalk::End::Kind::Done:
      return std::nullopt;
    case TreeWalk::End::Kind::Stopped:
      return std::move(failed);
    case TreeWalk::End::Kind::Failed:
      break;
  }
  return copy_failed(Step::ReadFolder, end.text);
}

// The same for a walk whose steps keep a status.
Status status_of(const TreeWalk::End& end, Status& failed) {
  if (end.kind == TreeWalk::End::Kind::Failed) return err(end.text);
  return end.kind == TreeWalk::End::Kind::Stopped ? std::move(failed) : ok_status();
}

// The copy's own hidden folder: everything is made in it until the copy is complete, so a
// cleanup of it never reaches anything that was there before.
struct StagingFolder {
  UniqueFd fd;
  FileId id;
};

std::optional<CopyError> make_staging(const CopyStaging& staging, StagingFolder& out) {
  if (::mkdir(staging.path.c_str(), 0777) != 0) {
    const int code = errno;
    if (code == EROFS) return copy_failed(Step::ReadOnly, code);
    if (code == EACCES || code == EPERM) return copy_failed(Step::NotPermitted, code);
    return copy_failed(Step::MakeFolder, code);
  }
  out.fd = open_folder_no_follow(staging.path);
  const auto id = out.fd.valid() ? identity_of_fd(out.fd.get()) : std::nullopt;
  // The tie, named as the folder, so that it can't take the name of what is copied into it.
  const std::string tie_name = last_name(staging.path);
  UniqueFd tie(id ? ::openat(out.fd.get(), tie_name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                  : -1);
  if (!tie.valid() || !write_all(tie.get(), staging.tie.data(), staging.tie.size())) {
    const int code = errno;
    if (id) ::unlinkat(out.fd.get(), tie_name.c_str(), 0);
    ::rmdir(staging.path.c_str());
    return copy_failed(Step::MakeFolder, code);
  }
  out.id = *id;
  return std::nullopt;
}

// Removes the empty staging folder of a copy that got its name: its tie, then the folder.
void remove_empty_staging(const CopyStaging& staging, const StagingFolder& dst) {
  ::unlinkat(dst.fd.get(), last_name(staging.path).c_str(), 0);
  // A mover killed before this leaves it to the cleanup of abandoned copies.
  ::rmdir(staging.path.c_str());
}

// Characters some file systems refuse in names (FAT and exFAT, and network shares of them).
bool may_be_refused(unsigned char c) {
  return c < 0x20 || c == 0x7F || std::strchr("\"*:<>?\\|", c) != nullptr;
}

// A character as a message lists it: control characters by their code.
std::string shown_character(unsigned char c) {
  if (c >= 0x20 && c != 0x7F) return std::string(1, static_cast<char>(c));
  return fmt::format("U+{:04X}", c);
}

}  // namespace

std::string characters_sticks_refuse(std::string_view name) {
  std::string out;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (!may_be_refused(c)) continue;
    const std::string shown = shown_character(c);
    if (out.find(shown) != std::string::npos) continue;
    if (!out.empty()) out += ' ';
    out += shown;
  }
  return out;
}

namespace {

// What the destination's file system holds, learnt from probes made and removed in the copy's
// own staging folder, so that a killed mover's probe goes with it.
class TargetRules {
 public:
  explicit TargetRules(int staging) : dir_(staging) {}

  // Why the destination can't hold the name `name` of the entry `entry`, if it can't.
  std::optional<NameRefusal> refusal(const std::string& entry, std::string_view name) {
    if (!is_valid_utf8(name) && !holds("probe-\xff")) {
      return NameRefusal{NameRefusal::Rule::NotText, entry, {}};
    }
    std::string refused;
    for (const char ch : name) {
      const auto c = static_cast<unsigned char>(ch);
      if (!may_be_refused(c) || holds(std::string("probe-") + static_cast<char>(c))) continue;
      const std::string shown = shown_character(c);
      if (refused.find(shown) != std::string::npos) continue;
      if (!refused.empty()) refused += ' ';
      refused += shown;
    }
    if (refused.empty()) return std::nullopt;
    return NameRefusal{NameRefusal::Rule::Characters, entry, std::move(refused)};
  }

  bool ignores_case() {
    if (!ignores_case_) {
      ignores_case_ = false;
      // The staging folder holds nothing else, so the other case can only find the probe (by
      // name: FUSE drivers may number one file differently under each name).
      UniqueFd probe(::openat(dir_, "probe-case", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      struct stat upper;
      if (probe.valid()) {
        ignores_case_ = ::fstatat(dir_, "PROBE-CASE", &upper, AT_SYMLINK_NOFOLLOW) == 0;
        ::unlinkat(dir_, "probe-case", 0);
      }
    }
    return *ignores_case_;
  }

  bool makes_links() {
    if (!makes_links_) {
      makes_links_ = ::symlinkat("probe", dir_, "probe-link") == 0 || !makes_no_links(errno);
      ::unlinkat(dir_, "probe-link", 0);
    }
    return *makes_links_;
  }

 private:
  // Whether a file named `name` can be made.
  bool holds(const std::string& name) {
    auto known = held_.find(name);
    if (known != held_.end()) return known->second;
    UniqueFd probe(
        ::openat(dir_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Only the answers such file systems give for a name count: any other failure is left for
    // the copy itself to report.
    const bool held = probe.valid() || (errno != ENOENT && errno != EINVAL && errno != EILSEQ);
    if (probe.valid()) ::unlinkat(dir_, name.c_str(), 0);
    held_.emplace(name, held);
    return held;
  }

  int dir_;
  std::map<std::string, bool> held_;
  std::optional<bool> ignores_case_, makes_links_;
};

// Where a tree is copied from, for links that can't be made at the target, and where to.
struct TreeSource {
  int root = -1;              // the copied folder, open
  std::string given_root;     // its path as given, absolute
  std::string resolved_root;  // its absolute path, links resolved
  FileId staging;             // the copy's own staging folder
};

// Whether the walk just entered the copy's own staging folder: the destination lies in what is
// copied (reached through a second mount of its drive), and the copy would copy itself.
bool in_staging(const TreeWalk& walk, const TreeSource& source) {
  const auto id = identity_of_fd(walk.fd());
  return id && *id == source.staging;
}

// Opens what the link `name` (in the folder `relative` below the source root) leads to, never
// leaving the source root on the way; a link out of it, a dangling one or a loop answers none.
UniqueFd open_link_inside(const TreeSource& source, int dir, const std::string& relative,
                          const char* name) {
  auto text = read_link_at(dir, name);
  if (!text || text->empty()) return {};
  std::string below;
  if (text->front() == '/') {
    // Through the folder's path as the user reached it, or as it resolves.
    bool inside = false;
    for (const std::string* root : {&source.given_root, &source.resolved_root}) {
      if (!root->empty() && text->starts_with(*root + "/")) {
        below = text->substr(root->size() + 1);
        inside = true;
        break;
      }
    }
    if (!inside) return {};
  } else {
    below = joined_relative(relative, *text);
  }
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return UniqueFd(
      static_cast<int>(::syscall(SYS_openat2, source.root, below.c_str(), &how, sizeof how)));
}

// Whether the link leads to a regular file inside the copied folder.
bool leads_to_file_inside(const TreeSource& source, int dir, const std::string& relative,
                          const char* name) {
  UniqueFd in = open_link_inside(source, dir, relative, name);
  struct stat st;
  return in.valid() && ::fstat(in.get(), &st) == 0 && S_ISREG(st.st_mode);
}

// A refusal for the names the destination can't hold, all of them, else for `other`.
std::optional<CopyError> refusal_of(std::vector<NameRefusal> names,
                                    std::optional<CopyError> other) {
  if (names.empty()) return other;
  std::sort(names.begin(), names.end(),
            [](const NameRefusal& a, const NameRefusal& b) { return a.entry < b.entry; });
  return CopyError{Step::NamesNotHeld, {}, {}, std::move(names)};
}

// Whether everything below the folder can be copied to where `rules` were learnt: folders,
// regular files and links, each with a name the destination holds and, where it ignores case,
// differs from the other names in its folder by more than case; where it makes no links, each
// link leads to a file inside. Refused for every name the destination can't hold (added to
// `names`), else for the first other entry it can't. A listing that fails refuses too, since the
// source is removed after a complete copy.
std::optional<CopyError> check_copyable(UniqueFd folder, TargetRules& rules,
                                        const TreeSource& source, std::vector<NameRefusal> names) {
  auto road = FolderRoad::start(std::move(folder));
  if (!road) return copy_failed(Step::ReadFolder, road.error());
  const bool ignores_case = rules.ignores_case();
  // The names of each folder from the root down by their upper case, where case is ignored.
  std::vector<std::unordered_map<std::string, std::string>> seen(1);
  TreeWalk walk(std::move(*road));
  std::optional<CopyError> failed, other;
  const auto step = [&](const RoadEntry& e) {
    const std::string entry = walk.path_of(e.name);
    if (auto refused = rules.refusal(entry, e.name)) names.push_back(std::move(*refused));
    if (ignores_case) {
      const auto [other, fresh] = seen.back().emplace(simple_upper_case(e.name), entry);
      if (!fresh) {
        names.push_back({NameRefusal::Rule::Case, std::min(other->second, entry),
                         std::max(other->second, entry)});
      }
    }
    auto kind = entry_kind(walk.fd(), e);
    if (!kind) {
      failed = copy_failed(Step::ReadFolder, kind.error());
    } else if (*kind == S_IFDIR) {
      // A folder on another device is neither copied nor removed: it stays in the source.
      if (auto down = walk.enter_on_device(e.name); !down) {
        failed = copy_failed(Step::ReadFolder, down.error());
      } else if (*down) {
        seen.emplace_back();
      }
    } else if (other) {
      // The first of these is named; only names are all named.
    } else if (*kind == S_IFLNK) {
      if (!rules.makes_links() &&
          !leads_to_file_inside(source, walk.fd(), walk.folder(), e.name.c_str())) {
        other = entry_refusal(Step::LinkNotCarried, entry);
      }
    } else if (*kind != S_IFREG) {
      other = copy_failed(Step::CopyFile, kNotRegularFileText);
    }
    return failed ? Go::Stop : Go::On;
  };
  const auto left = [&](const std::string&, bool) {
    seen.pop_back();
    return Go::On;
  };
  if (auto walked = copy_walk_end(walk.run(step, left), failed)) return walked;
  return refusal_of(std::move(names), std::move(other));
}

// Copies the file a link leads to in place of the link, where the target makes no links; only
// a link to a regular file inside the copied folder is carried so. `unchanged` tells whether
// that file stayed as it was while it was copied; when it didn't, its copy is removed.
std::optional<CopyError> copy_link_as_file(const TreeSource& source, int src_dir,
                                           const std::string& relative, const char* name,
                                           int dst_dir, bool& unchanged) {
  UniqueFd in = open_link_inside(source, src_dir, relative, name);
  struct stat st, after;
  if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return entry_refusal(Step::LinkNotCarried, joined_relative(relative, name));
  }
  ::fcntl(in.get(), F_SETFL, 0);
  UniqueFd out(::openat(dst_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return copy_failed(Step::CopyFile, errno);
  auto copied = copy_open_file(in.get(), out.get(), st, false);
  if (copied && ::fstat(in.get(), &after) != 0) copied = os_err(errno);
  unchanged = copied && unchanged_since(stamp_of(st), after, false);
  if (!unchanged) remove_made_file(dst_dir, name, out.get());
  if (!copied) return copy_failed(Step::CopyFile, copied.error());
  return std::nullopt;
}

// Copies what the folder `src` holds into the empty folder `dst`, entry by entry, noting in
// `copied` what it took.
std::optional<CopyError> copy_folder_content(UniqueFd src, UniqueFd dst, const TreeSource& source,
                                             CopiedEntries& copied) {
  auto from = FolderRoad::start(std::move(src));
  if (!from) return copy_failed(Step::ReadFolder, from.error());
  auto to = FolderRoad::start(std::move(dst));
  if (!to) return copy_failed(Step::MakeFolder, to.error());
  TreeWalk walk(std::move(*from));
  std::optional<CopyError> failed;
  const auto step = [&](const RoadEntry& e) {
    struct stat st;
    if (::fstatat(walk.fd(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      failed = copy_failed(Step::CopyFile, errno);
      return Go::Stop;
    }
    const std::string entry = walk.path_of(e.name);
    const char* name = e.name.c_str();
    if (S_ISDIR(st.st_mode)) {
      // A folder on another device stays where it is, with everything in it.
      if (auto in = walk.enter_on_device(e.name); !in) {
        failed = copy_failed(Step::ReadFolder, in.error());
      } else if (!*in) {
        return Go::On;
      } else if (in_staging(walk, source)) {
        failed = copy_failed(Step::IntoItself, std::string());
      } else if (::mkdirat(to->fd(), name, 0777) != 0) {
        failed = copy_failed(Step::MakeFolder, errno);
      } else if (auto down = to->down(e.name); !down) {
        failed = copy_failed(Step::MakeFolder, down.error());
      } else {
        copied.below.emplace(entry, stamp_of(st));
      }
    } else if (S_ISLNK(st.st_mode)) {
      int made = 0;
      auto link = copy_link_at(walk.fd(), name, to->fd(), name, &made);
      bool kept = true;
      if (!link && !makes_no_links(made)) {
        failed = copy_failed(Step::CopyFile, link.error());
      } else if (!link) {
        failed = copy_link_as_file(source, walk.fd(), walk.folder(), name, to->fd(), kept);
        if (!failed) copied.links_as_files.push_back(entry);
      }
      if (!failed && kept) copied.below.emplace(entry, stamp_of(st));
    } else if (auto file = copy_file_at(walk.fd(), name, to->fd(), name, false); !file) {
      failed = copy_failed(Step::CopyFile, file.error());
    } else if (*file) {
      copied.below.emplace(entry, **file);
    }
    return failed ? Go::Stop : Go::On;
  };
  const auto left = [&](const std::string&, bool) {
    if (auto up = to->up(); !up) {
      failed = copy_failed(Step::MakeFolder, up.error());
      return Go::Stop;
    }
    return Go::On;
  };
  return copy_walk_end(walk.run(step, left), failed);
}

// Whether `folder` (a path below a removal's start) is or holds one of the folders `left` whole.
bool holds_left(const std::set<std::string>& left, const std::string& folder) {
  const auto at = left.lower_bound(folder);
  return at != left.end() && (*at == folder || at->starts_with(folder + "/"));
}

// One pass emptying the open folder `root`, never through a link and never into a folder on
// another device: such a folder is left whole, its path below `root` added to `left`, and the
// folders holding it stay. Answers how many entries it removed.
Result<std::size_t> empty_folder(UniqueFd root, std::set<std::string>& left) {
  auto road = FolderRoad::start(std::move(root));
  if (!road) return std::move(road).take_error();
  TreeWalk walk(std::move(*road));
  Status status = ok_status();
  const auto step = [&](const RoadEntry& e) {
    auto kind = entry_kind(walk.fd(), e);
    if (!kind) {
      status = std::move(kind).take_error();
    } else if (*kind == S_IFDIR) {
      auto in = walk.enter_on_device(e.name);
      if (!in) {
        status = std::move(in).take_error();
      } else if (!*in) {
        left.insert(walk.path_of(e.name));
      }
    } else if (::unlinkat(walk.fd(), e.name.c_str(), 0) != 0) {
      status = os_err(errno);
    } else {
      walk.removed_one();
    }
    return status ? Go::On : Go::Stop;
  };
  const auto emptied = [&](const std::string& name, bool removed_any) {
    if (::unlinkat(walk.fd(), name.c_str(), AT_REMOVEDIR) == 0) {
      walk.removed_one();
      return Go::On;
    }
    if (errno == ENOTEMPTY && holds_left(left, walk.path_of(name))) return Go::On;
    if (errno == ENOTEMPTY && removed_any) return Go::Again;
    status = os_err(errno);
    return Go::Stop;
  };
  if (auto walked = status_of(walk.run(step, emptied), status); !walked) {
    return std::move(walked).take_error();
  }
  return walk.removed();
}

// Removes the folder at `path` with everything in it, never through a link nor into another
// device; with `expected`, only when the folder there is still that one.
Status remove_folder(const std::string& path, std::optional<FileId> expected) {
  std::set<std::string> left;
  for (int pass = 1;; ++pass) {
    UniqueFd root = open_folder_no_follow(path);
    if (!root.valid()) return os_err(errno);
    if (expected && identity_of_fd(root.get()) != expected) return err(kFolderMovedText);
    expected = identity_of_fd(root.get());
    auto removed = empty_folder(std::move(root), left);
    if (!removed) return std::move(removed).take_error();
    if (!left.empty())
      return err(localized(kLeftOnOtherDevice, joined_relative(path, *left.begin())));
    if (::rmdir(path.c_str()) == 0) return ok_status();
    if (errno != ENOTEMPTY || *removed == 0 || pass == kMostPasses) return os_err(errno);
  }
}

// The absolute, lexically normal form of a path as given (links left as they are).
std::string given_absolute(const std::string& path) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return {};
  return strip_trailing_slashes(absolute.lexically_normal().string());
}

// The identity of the folder a copy to `to` is made in, to tell afterwards whether it went away.
std::optional<FileId> destination_folder(const std::string& to) {
  return file_identity(folder_of(to));
}

// A failure as the user should hear of it: where the destination folder is no longer the one the
// copy was made in (a drive removed meanwhile), that it went away.
CopyError as_seen(CopyError failed, const std::optional<FileId>& destination,
                  const std::string& to) {
  const auto now = destination_folder(to);
  if (destination && (!now || now->dev != destination->dev)) {
    return copy_failed(Step::TargetGone, failed.text);
  }
  return failed;
}

}  // namespace

namespace {

// Whether the source file `name` below `dir` still holds what its copy `copy` holds, and is
// still as stamped once read (for file systems whose times can't tell, where its change time
// may follow a rename).
Result<bool> matches_copy(int dir, const char* name, int copy, const EntryStamp& stamp,
                          bool by_inode) {
  if (copy < 0) return false;
  UniqueFd in(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in.valid()) return os_err(errno);
  auto same = same_content(in.get(), copy);
  if (!same || !*same) return same;
  struct stat after;
  if (::fstat(in.get(), &after) != 0) return os_err(errno);
  return unchanged_since(stamp, after, true, by_inode);
}

// A hidden name for a source file taken from its name, unique within and across processes.
std::string taken_name() {
  static std::atomic<unsigned long> counter{0};
  const auto random = secure_random_hex(8);
  return std::string(kTakenPrefix) + std::to_string(::getpid()) + "-" + std::to_string(++counter) +
         "-" + (random ? *random : std::string("0"));
}

// What became of a source file taken from its name for its comparison.
struct Taken {
  enum class End {
    Gone,      // it was no longer there to take
    Removed,   // it held what its copy holds, and went
    Replaced,  // so, and a newer file took its name meanwhile
    Back,      // it differed, and is back under its name
    Held,      // it differed, and a newer file took its name: it stays under `hidden`
  } end;
  std::string hidden;
};

// Compares the source file `name` below `dir` (the folder `folder`) with its copy `copy` once it
// is taken from its name, to a hidden one beside it (never replacing anything): a save landing
// meanwhile, by a rename or by writing the name anew, makes a new file under the name instead of
// being compared and removed. What was taken goes when it holds what the copy holds; else it goes
// back under its name, or stays under the hidden one where the name was taken meanwhile. `note`
// is told where it is while it is away; a file that can't go back stays noted.
Result<Taken> remove_if_same_content(int dir, const std::string& folder, const std::string& name,
                                     int copy, const EntryStamp& stamp, bool by_inode,
                                     const TakenNote& note) {
  const std::string hidden = taken_name();
  const auto noted = [&](const std::string& away, const std::string& from) {
    if (note) note(away, from);
  };
  noted(joined_relative(folder, hidden), joined_relative(folder, name));
  if (const int code = rename_no_replace_at(dir, name.c_str(), dir, hidden.c_str()); code != 0) {
    noted({}, {});
    if (code == ENOENT) return Taken{Taken::End::Gone, {}};
    return os_err(code);
  }
  auto same = matches_copy(dir, hidden.c_str(), copy, stamp, by_inode);
  Taken::End end;
  struct stat st;
  if (same && *same) {
    if (::unlinkat(dir, hidden.c_str(), 0) != 0) return os_err(errno);
    end = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? Taken::End::Replaced
                                                                      : Taken::End::Removed;
  } else {
    const int back = rename_no_replace_at(dir, hidden.c_str(), dir, name.c_str());
    if (back != 0 && back != EEXIST) return os_err(back);
    noted({}, {});
    if (!same) return std::move(same).take_error();
    return Taken{back == 0 ? Taken::End::Back : Taken::End::Held, hidden};
  }
  noted({}, {});
  return Taken{end, hidden};
}

// The folder part and the last name of a path below a folder.
std::pair<std::string, std::string> split_relative(const std::string& entry) {
  const auto slash = entry.rfind('/');
  if (slash == std::string::npos) return {std::string(), entry};
  return {entry.substr(0, slash), entry.substr(slash + 1)};
}

// Removes the copy of the file `entry` (stamped `stamp` when copied) from the copied folder,
// while it still looks as the copy made it, so that only the source holds a file that changed
// since. Times are compared to the second: some destinations keep no finer ones.
void drop_stale_copy(const CopiedEntries& copied, const std::string& entry,
                     const EntryStamp& stamp) {
  if (!copied.copy.valid() || !S_ISREG(stamp.mode)) return;
  const auto [folder, name] = split_relative(entry);
  const UniqueFd dir = open_beneath(copied.copy.get(), folder, O_RDONLY | O_DIRECTORY);
  struct stat there;
  if (dir.valid() && ::fstatat(dir.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(there.st_mode) && there.st_size == stamp.size &&
      std::abs(there.st_mtim.tv_sec - stamp.mtime.tv_sec) <= 2) {
    ::unlinkat(dir.get(), name.c_str(), 0);
  }
}

// Adds to `left` what the folder `name` below `dir` (at `relative` below the walk's start) still
// holds that isn't named yet, itself or through a path below it: entries made while it was
// emptied.
void name_what_came(int dir, const std::string& name, const std::string& relative,
                    std::set<std::string>& left) {
  UniqueFd folder(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return;
  auto road = FolderRoad::start(std::move(folder));
  if (!road) return;
  RoadEntry e;
  int error = 0;
  while (road->next(e, error)) {
    const std::string entry = joined_relative(relative, e.name);
    const auto below = left.lower_bound(entry + "/");
    if (left.contains(entry) || (below != left.end() && below->starts_with(entry + "/"))) {
      continue;
    }
    left.insert(entry);
  }
}

}  // namespace

std::optional<CopyError> copy_entry(const HeldEntry& from, const std::string& to,
                                    const CopyStaging& staging, CopiedEntries& copied) {
  const struct stat& st = from.info();
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return copy_failed(Step::CopyFile, kNotRegularFileText);
  }
  // Nothing is copied for a name that is already taken.
  struct stat there;
  if (::lstat(to.c_str(), &there) == 0) return copy_failed(Step::TargetTaken, EEXIST);
  const auto destination = destination_folder(to);
  StagingFolder dst;
  if (auto refused = make_staging(staging, dst)) return as_seen(*refused, destination, to);
  const auto failed = [&](CopyError e) {
    (void)remove_folder(staging.path, dst.id);
    return as_seen(std::move(e), destination, to);
  };
  const std::string name = last_name(to);
  TargetRules rules(dst.fd.get());
  if (auto refused = rules.refusal(name, name)) return failed(*refusal_of({*refused}, {}));
  copied.inode_numbers_kept = keeps_inode_numbers(from.folder());
  const bool keeps_times = change_times_tell(from.folder());
  // By name from the folder opened, and only while that name still names what was opened.
  if (auto named = from.still_named(); !named) {
    return failed(copy_failed(Step::CopyFile, named.error()));
  }
  const char* source = from.name().c_str();
  if (S_ISLNK(st.st_mode)) {
    int made = 0;
    if (auto link = copy_link_at(from.folder(), source, dst.fd.get(), name.c_str(), &made); !link) {
      return failed(makes_no_links(made) ? entry_refusal(Step::LinkNotHeld, name)
                                         : copy_failed(Step::CopyFile, link.error()));
    }
    copied.root = stamp_of(st);
  } else {
    auto file = copy_file_at(from.folder(), source, dst.fd.get(), name.c_str(), true);
    if (!file) return failed(copy_failed(Step::CopyFile, file.error()));
    if (!*file || (*file)->dev != st.st_dev || (*file)->ino != st.st_ino) {
      return failed(entry_refusal(Step::Changed, name));
    }
    copied.root = **file;
    copied.copy = UniqueFd(::openat(dst.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!copied.copy.valid()) return failed(copy_failed(Step::CopyFile, errno));
  }
  copied.times_tell = times_tell(copied.root, keeps_times);
  struct stat made;
  if (::fstatat(dst.fd.get(), name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) {
    return failed(copy_failed(Step::CopyFile, errno));
  }
  copied.made = FileId{made.st_dev, made.st_ino};
  if (const int code = rename_no_replace(joined_relative(staging.path, name), to); code != 0) {
    return failed(copy_failed(code == EEXIST ? Step::TargetTaken : Step::Name, code));
  }
  remove_empty_staging(staging, dst);
  sync_parent(to);
  return std::nullopt;
}

std::optional<CopyError> copy_tree(const HeldEntry& from, const std::string& to,
                                   const CopyStaging& staging, CopiedEntries& copied) {
  if (!from.is_folder()) return copy_failed(Step::ReadFolder, ENOTDIR);
  UniqueFd src = from.open_listing();
  if (!src.valid()) return copy_failed(Step::ReadFolder, errno);
  const struct stat& st = from.info();
  UniqueFd scan = reopen_folder(src.get());
  UniqueFd root = reopen_folder(src.get());
  const auto resolved_root = from.resolved_path();
  if (!scan.valid() || !root.valid() || !resolved_root) {
    return copy_failed(Step::ReadFolder, errno);
  }
  // Nothing is copied for a name that is already taken.
  struct stat there;
  if (::lstat(to.c_str(), &there) == 0) return copy_failed(Step::TargetTaken, EEXIST);
  const auto destination = destination_folder(to);
  StagingFolder dst;
  if (auto refused = make_staging(staging, dst)) return as_seen(*refused, destination, to);
  const std::string name = last_name(to);
  const TreeSource source{root.get(), given_absolute(from.path()), *resolved_root, dst.id};
  CopiedEntries taken;
  taken.root = stamp_of(st);
  taken.inode_numbers_kept = keeps_inode_numbers(src.get());
  taken.times_tell = change_times_tell(src.get());
  std::optional<CopyError> failed;
  {
    TargetRules rules(dst.fd.get());
    std::vector<NameRefusal> names;
    if (auto refused = rules.refusal(name, name)) names.push_back(std::move(*refused));
    failed = check_copyable(std::move(scan), rules, source, std::move(names));
  }
  if (!failed) {
    if (::mkdirat(dst.fd.get(), name.c_str(), 0777) != 0) {
      failed = copy_failed(Step::MakeFolder, errno);
    } else {
      taken.copy = open_beneath(dst.fd.get(), name, O_RDONLY | O_DIRECTORY);
      const auto made = taken.copy.valid() ? identity_of_fd(taken.copy.get()) : std::nullopt;
      if (!made) {
        failed = copy_failed(Step::MakeFolder, errno);
      } else {
        taken.made = *made;
        failed = copy_folder_content(std::move(src), duplicate(taken.copy.get()), source, taken);
      }
    }
  }
  // On disk before it gets its name, and before the caller removes the source.
  if (!failed && ::syncfs(dst.fd.get()) != 0) failed = copy_failed(Step::CopyFile, errno);
  if (!failed) {
    if (const int code = rename_no_replace(joined_relative(staging.path, name), to); code != 0) {
      failed = copy_failed(code == EEXIST ? Step::TargetTaken : Step::Name, code);
    }
  }
  if (failed) {
    (void)remove_folder(staging.path, dst.id);
    return as_seen(std::move(*failed), destination, to);
  }
  remove_empty_staging(staging, dst);
  sync_parent(to);
  copied = std::move(taken);
  return std::nullopt;
}

namespace {

// Whether the open folder lists nothing but, at most, an entry named `tie_name`.
bool holds_at_most(int folder, const std::string& tie_name) {
  auto road = FolderRoad::start(reopen_folder(folder));
  if (!road) return false;
  RoadEntry e;
  int error = 0;
  while (road->next(e, error)) {
    if (e.name != tie_name) return false;
  }
  return error == 0;
}

}  // namespace

Status remove_staging(const std::string& path, const std::string& tie) {
  UniqueFd folder = open_folder_no_follow(path);
  if (!folder.valid()) return os_err(errno);
  const auto id = identity_of_fd(folder.get());
  const std::string tie_name = last_name(path);
  UniqueFd held(::openat(folder.get(), tie_name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  const bool tie_missing = !held.valid() && errno == ENOENT;
  struct stat st;
  char text[256];
  const ssize_t n = held.valid() && ::fstat(held.get(), &st) == 0 && S_ISREG(st.st_mode)
                        ? ::read(held.get(), text, sizeof text)
                        : -1;
  // Closed first: a FUSE driver keeps a removed file that is still open under a hidden name.
  held.reset();
  if (!tie.empty() && n == static_cast<ssize_t>(tie.size()) &&
      std::string_view(text, static_cast<std::size_t>(n)) == tie) {
    return remove_folder(path, id);
  }
  // A mover killed after removing the tie, or before writing it, left the folder empty but for
  // an empty tie: that goes. Anything else is not this note's copy, and someone else's folder
  // of that name is never touched.
  if ((!tie_missing && n != 0) || !holds_at_most(folder.get(), tie_name)) return ok_status();
  if (!tie_missing && ::unlinkat(folder.get(), tie_name.c_str(), 0) != 0 && errno != ENOENT) {
    return os_err(errno);
  }
  if (::rmdir(path.c_str()) == 0 || errno == ENOENT || errno == ENOTEMPTY) return ok_status();
  return os_err(errno);
}

Result<std::vector<std::string>> remove_copied(const HeldEntry& from, const CopiedEntries& copied,
                                               const TakenNote& note) {
  if (lies_on_other_device(from)) return err(localized(kLeftOnOtherDevice, from.path()));
  const std::string& path = from.path();
  const bool by_inode = copied.inode_numbers_kept;
  std::set<std::string> left;
  // Files with other names removed here: their change time moved with it.
  std::set<std::pair<dev_t, ino_t>> unlinked;
  for (int pass = 1;; ++pass) {
    UniqueFd root = from.open_listing();
    if (!root.valid()) return os_err(errno);
    struct stat st;
    if (::fstat(root.get(), &st) != 0) return os_err(errno);
    if (!same_identity(copied.root, st, by_inode)) return err(kFolderMovedText);
    auto road = FolderRoad::start(std::move(root));
    if (!road) return std::move(road).take_error();
    TreeWalk walk(std::move(*road));
    Status status = ok_status();
    const auto stays = [&](const std::string& entry) {
      left.insert(entry);
      return Go::On;
    };
    const auto step = [&](const RoadEntry& e) {
      const std::string entry = walk.path_of(e.name);
      // Already named (listed again after a file went back under its name, or in a later pass).
      if (left.contains(entry)) return Go::On;
      if (::fstatat(walk.fd(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Go::On;
        status = os_err(errno);
        return Go::Stop;
      }
      const auto taken = copied.below.find(entry);
      if (taken == copied.below.end()) return stays(entry);
      if (S_ISDIR(st.st_mode)) {
        // Replaced meanwhile (by a link too), on another device, or no longer to be entered:
        // it stays.
        if (!same_identity(taken->second, st, by_inode)) return stays(entry);
        auto in = walk.enter_on_device(e.name);
        if (!in || !*in) return stays(entry);
        return Go::On;
      }
      const bool other_name_gone = st.st_nlink > 0 && unlinked.contains({st.st_dev, st.st_ino});
      if (!unchanged_since(taken->second, st, other_name_gone, by_inode)) {
        drop_stale_copy(copied, entry, taken->second);
        return stays(entry);
      }
      if (S_ISREG(st.st_mode) && !times_tell(taken->second, copied.times_tell)) {
        const UniqueFd copy = open_beneath(copied.copy.get(), entry, O_RDONLY);
        auto took = remove_if_same_content(walk.fd(), joined_relative(path, walk.folder()), e.name,
                                           copy.get(), taken->second, by_inode, note);
        if (!took) {
          status = std::move(took).take_error();
          return Go::Stop;
        }
        switch (took->end) {
          case Taken::End::Gone:
            return Go::On;
          case Taken::End::Removed:
            walk.removed_one();
            return Go::On;
          case Taken::End::Replaced:
            walk.removed_one();
            return stays(entry);
          case Taken::End::Back:
            drop_stale_copy(copied, entry, taken->second);
            return stays(entry);
          case Taken::End::Held:
            left.insert(walk.path_of(took->hidden));
            return stays(entry);
        }
      }
      if (::unlinkat(walk.fd(), e.name.c_str(), 0) != 0) {
        if (errno == ENOENT) return Go::On;
        status = os_err(errno);
        return Go::Stop;
      }
      walk.removed_one();
      if (st.st_nlink > 1) unlinked.insert({st.st_dev, st.st_ino});
      return Go::On;
    };
    // Each folder only once nothing is left in it; what came into it meanwhile is named.
    const auto emptied = [&](const std::string& name, bool removed_any) {
      if (::unlinkat(walk.fd(), name.c_str(), AT_REMOVEDIR) == 0) {
        walk.removed_one();
        return Go::On;
      }
      if (errno == ENOENT) return Go::On;
      if (errno != ENOTEMPTY && errno != EEXIST) {
        status = os_err(errno);
        return Go::Stop;
      }
      if (removed_any) return Go::Again;
      name_what_came(walk.fd(), name, walk.path_of(name), left);
      return Go::On;
    };
    if (auto walked = status_of(walk.run(step, emptied), status); !walked) {
      return std::move(walked).take_error();
    }
    // By name, only while the name still names the folder that was copied.
    if (!from.still_named() || ::unlinkat(from.folder(), from.name().c_str(), AT_REMOVEDIR) == 0) {
      break;
    }
    if (errno != ENOTEMPTY && errno != EEXIST) return os_err(errno);
    if (walk.removed() == 0 || pass == kMostPasses) {
      name_what_came(from.folder(), from.name(), {}, left);
      break;
    }
  }
  return std::vector<std::string>(left.begin(), left.end());
}

Result<SourceRemoval> remove_if_unchanged(const HeldEntry& held, const CopiedEntries& copied,
                                          const TakenNote& note) {
  struct stat st;
  const std::string& name = held.name();
  if (::fstatat(held.folder(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_err(errno);
  if (!unchanged_since(copied.root, st, false, copied.inode_numbers_kept)) {
    return SourceRemoval{false, {}};
  }
  if (S_ISREG(st.st_mode) && !times_tell(copied.root, copied.times_tell)) {
    auto took =
        remove_if_same_content(held.folder(), folder_of(held.path()), name, copied.copy.get(),
                               copied.root, copied.inode_numbers_kept, note);
    if (!took) return std::move(took).take_error();
    switch (took->end) {
      case Taken::End::Gone:
      case Taken::End::Removed:
        return SourceRemoval{true, {}};
      case Taken::End::Replaced:
        return SourceRemoval{true, {name}};
      case Taken::End::Back:
        return SourceRemoval{false, {}};
      case Taken::End::Held:
        return SourceRemoval{true, {name, took->hidden}};
    }
  }
  if (::unlinkat(held.folder(), name.c_str(), 0) != 0) return os_err(errno);
  return SourceRemoval{true, {}};
}

void remove_copy(const std::string& path, CopiedEntries& copied) {
  // Closed first: a FUSE driver keeps a removed file that is still open under a hidden name.
  copied.copy.reset();
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
      FileId{st.st_dev, st.st_ino} == copied.made) {
    ::unlink(path.c_str());
    sync_parent(path);
  }
}

Status remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return os_err(errno);
  return ok_status();
}

Status remove_tree(const std::string& given) {
  // A trailing "/" would make the system follow a final link.
  const std::string path = strip_trailing_slashes(given);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return os_err(errno);
  if (!S_ISDIR(st.st_mode)) return remove_file(path);
  return remove_folder(path, std::nullopt);
}

Result<std::vector<std::string>> remove_held_folder(const HeldEntry& entry) {
  if (lies_on_other_device(entry)) return err(localized(kLeftOnOtherDevice, entry.path()));
  std::set<std::string> left;
  for (int pass = 1;; ++pass) {
    UniqueFd root = entry.open_listing();
    if (!root.valid()) return os_err(errno);
    auto removed = empty_folder(std::move(root), left);
    if (!removed) return std::move(removed).take_error();
    if (!left.empty()) return std::vector<std::string>(left.begin(), left.end());
    before_named_act();
    if (auto named = entry.still_named(); !named) return std::move(named).take_error();
    if (::unlinkat(entry.folder(), entry.name().c_str(), AT_REMOVEDIR) == 0) {
      return std::vector<std::string>();
    }
    if (errno != ENOTEMPTY || *removed == 0 || pass == kMostPasses) return os_err(errno);
  }
}

std::optional<WalkError> add_folder_sizes(const std::string& folder, std::uint64_t& total) {
  using Step = WalkError::Step;
  auto road =
      FolderRoad::start(UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!road) return WalkError{Step::ReadFolder, road.error()};
  TreeWalk walk(std::move(*road));
  std::optional<WalkError> failed;
  const auto step = [&](const RoadEntry& e) {
    auto kind = entry_kind(walk.fd(), e);
    struct stat st;
    if (!kind) {
      failed = WalkError{Step::ReadInfo, kind.error()};
    } else if (*kind == S_IFDIR) {
      if (auto in = walk.enter(e.name); !in) failed = WalkError{Step::ReadFolder, in.error()};
    } else if (*kind == S_IFREG) {
      if (::fstatat(walk.fd(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        failed = WalkError{Step::ReadInfo, os_error_text(errno)};
      } else if (S_ISREG(st.st_mode)) {  // else replaced since the listing
        const auto size = static_cast<std::uint64_t>(st.st_size);
        total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
      }
    }
    return failed ? Go::Stop : Go::On;
  };
  // A listing error ends that folder like an undelivered entry.
  const auto end = walk.run(
      step, [](const std::string&, bool) { return Go::On; }, true);
  if (end.kind == TreeWalk::End::Kind::Failed) return WalkError{Step::ReadFolder, end.text};
  return failed;
}

Result<SafeFolder> SafeFolder::open(const std::string& path) {
  const std::string p = strip_trailing_slashes(path);
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    const int code = errno;
    // Refused as a link, not as "Not a directory", so the user sees what is in the way.
    if ((code == ENOTDIR || code == ELOOP) && is_link(p)) return link_refusal(p);
    return os_err(code);
  }
  return SafeFolder(std::move(fd));
}

Result<UniqueFd> SafeFolder::walk(const std::string& relative, bool create,
                                  std::string* last) const {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= relative.size();) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end > start) parts.emplace_back(relative.substr(start, end - start));
    start = end + 1;
  }
  if (last) {
    if (parts.empty()) return os_err(EISDIR);
    *last = std::move(parts.back());
    parts.pop_back();
  }
  auto road = FolderRoad::start(duplicate(fd_.get()));
  if (!road) return std::move(road).take_error();
  for (const std::string& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (road->depth() == 0) return os_err(EACCES);  // never above the root
      if (auto up = road->up(); !up) return std::move(up).take_error();
      continue;
    }
    if (create && ::mkdirat(road->fd(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      return os_err(errno);
    }
    if (auto down = road->down(part); !down) return std::move(down).take_error();
  }
  UniqueFd here = duplicate(road->fd());
  if (!here.valid()) return os_err(errno);
  return here;
}

Status SafeFolder::make_folders(const std::string& relative) const {
  auto fd = walk(relative, true, nullptr);
  if (!fd) return std::move(fd).take_error();
  return ok_status();
}

Result<UniqueFd> SafeFolder::create_file(const std::string& relative) const {
  std::string name;
  auto parent = walk(relative, false, &name);
  if (!parent) return std::move(parent).take_error();
  // Non-blocking so that a pipe in the way is refused instead of waited on.
  UniqueFd fd(::openat(
      parent->get(), name.c_str(),
      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd.valid()) return os_err(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return os_err(errno);
  if (!S_ISREG(st.st_mode)) return err(kNotRegularFileText);
  ::fcntl(fd.get(), F_SETFL, 0);
  return fd;
}

Result<UniqueFd> SafeFolder::open_parent(const std::string& relative, std::string& name) const {
  return walk(relative, false, &name);
}

Status write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_err(errno);
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return ok_status();
}

}  // namespace mv::platform
