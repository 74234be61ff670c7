#include "platform/fs_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "core/messages.h"
#include "core/path_parts.h"
#include "platform/file_io.h"
#include "platform/folder_road.h"
#include "platform/secure_random.h"
#include "platform/temp_names.h"

namespace mv::platform {

namespace {

constexpr std::string_view kCopyStagingPrefix = ".miravane-copy-";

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

// Extended attributes (access-control lists included) where the target file system takes them.
Status copy_xattrs(int in, int out) {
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

Status copy_metadata(int in, int out, const struct stat& st) {
  auto x = copy_xattrs(in, out);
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

// Copies the regular file src_name (never through a link) below src_dir into the new file
// dst_name below dst_dir; a failed copy leaves nothing there.
Status copy_file_at(int src_dir, const char* src_name, int dst_dir, const char* dst_name,
                    bool flush) {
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
  if (!copied) remove_made_file(dst_dir, dst_name, out.get());
  return copied;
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

// Errors of a file system that makes no symbolic links (exFAT, FAT).
bool makes_no_links(int code) {
  return code == ENOSYS || code == EPERM || code == EOPNOTSUPP;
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

int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a rename after a check that finds no entry (not even a
  // dangling link) there.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int exchange_paths(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

std::optional<RenameError> rename_path(const std::string& from, const std::string& to) {
  const int code = rename_no_replace(from, to);
  if (code == 0) return std::nullopt;
  return RenameError{code == EXDEV, os_error_text(code)};
}

std::string copy_staging_path(const std::string& to) {
  static std::atomic<unsigned long> counter{0};
  const std::string bare = strip_trailing_slashes(to);
  const auto slash = bare.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : bare.substr(0, slash + 1);
  // Random too, so movers on other machines sharing the folder never pick the same name.
  const auto random = secure_random_hex(4);
  return (slash == std::string::npos ? "./" : folder) + std::string(kCopyStagingPrefix) +
         std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
         (random ? *random : std::string("0"));
}

bool is_copy_staging_name(const std::string& name) {
  return name.starts_with(kCopyStagingPrefix) && name.size() > kCopyStagingPrefix.size();
}

Status copy_file_with_metadata(const std::string& from, const std::string& to,
                               const std::string& staging) {
  if (auto copied = copy_file_at(AT_FDCWD, from.c_str(), AT_FDCWD, staging.c_str(), true);
      !copied) {
    return copied;
  }
  if (const int code = rename_no_replace(staging, to); code != 0) {
    ::unlink(staging.c_str());
    return os_err(code);
  }
  sync_parent(to);
  return ok_status();
}

Status copy_file_with_metadata(const std::string& from, const std::string& to) {
  return copy_file_with_metadata(from, to, copy_staging_path(to));
}

Status copy_link(const std::string& from, const std::string& to) {
  return copy_link_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

namespace {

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

// Whether everything below the folder can be copied: folders, regular files and links. A listing
// that fails refuses too, since the source is removed after a complete copy.
std::optional<TreeCopyError> check_copyable(UniqueFd folder) {
  using Step = TreeCopyError::Step;
  auto road = FolderRoad::start(std::move(folder));
  if (!road) return TreeCopyError{Step::ReadFolder, road.error()};
  RoadEntry e;
  int error = 0;
  for (;;) {
    if (!road->next(e, error)) {
      if (error != 0) return TreeCopyError{Step::ReadFolder, os_error_text(error)};
      if (road->depth() == 0) return std::nullopt;
      if (auto up = road->up(); !up) return TreeCopyError{Step::ReadFolder, up.error()};
      continue;
    }
    auto kind = entry_kind(road->fd(), e);
    if (!kind) return TreeCopyError{Step::ReadFolder, kind.error()};
    if (*kind == S_IFDIR) {
      if (auto down = road->down(e.name); !down) {
        return TreeCopyError{Step::ReadFolder, down.error()};
      }
    } else if (*kind != S_IFREG && *kind != S_IFLNK) {
      return TreeCopyError{Step::CopyFile, kNotRegularFileText};
    }
  }
}

// Where a tree is copied from, for links that can't be made at the target.
struct TreeSource {
  int root = -1;              // the copied folder, open
  std::string resolved_root;  // its absolute path, links resolved
  std::vector<std::string>* links_as_files = nullptr;
};

// Opens what the link `name` (in the folder `relative` below the source root) leads to, never
// leaving the source root on the way; a link out of it, a dangling one or a loop answers none.
UniqueFd open_link_inside(const TreeSource& source, int dir, const std::string& relative,
                          const char* name) {
  auto text = read_link_at(dir, name);
  if (!text || text->empty()) return {};
  std::string below;
  if (text->front() == '/') {
    const std::string& root = source.resolved_root;
    if (!text->starts_with(root + "/")) return {};
    below = text->substr(root.size() + 1);
  } else {
    below = joined_relative(relative, *text);
  }
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return UniqueFd(
      static_cast<int>(::syscall(SYS_openat2, source.root, below.c_str(), &how, sizeof how)));
}

// Copies the file a link leads to in place of the link, where the target makes no links; only
// a link to a regular file inside the copied folder is carried so.
std::optional<TreeCopyError> copy_link_as_file(const TreeSource& source, int src_dir,
                                               const std::string& relative, const char* name,
                                               int dst_dir) {
  using Step = TreeCopyError::Step;
  const std::string link_path = joined_relative(relative, name);
  UniqueFd in = open_link_inside(source, src_dir, relative, name);
  struct stat st;
  if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return TreeCopyError{Step::LinkNotCarried, link_path};
  }
  ::fcntl(in.get(), F_SETFL, 0);
  UniqueFd out(::openat(dst_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return TreeCopyError{Step::CopyFile, os_error_text(errno)};
  if (auto copied = copy_open_file(in.get(), out.get(), st, false); !copied) {
    remove_made_file(dst_dir, name, out.get());
    return TreeCopyError{Step::CopyFile, copied.error()};
  }
  if (source.links_as_files) source.links_as_files->push_back(link_path);
  return std::nullopt;
}

// Copies what the folder `src` holds into the empty folder `dst`, entry by entry.
std::optional<TreeCopyError> copy_folder_content(UniqueFd src, UniqueFd dst,
                                                 const TreeSource& source) {
  using Step = TreeCopyError::Step;
  auto from = FolderRoad::start(std::move(src));
  if (!from) return TreeCopyError{Step::ReadFolder, from.error()};
  auto to = FolderRoad::start(std::move(dst));
  if (!to) return TreeCopyError{Step::CreateFolder, to.error()};
  std::vector<std::string> below;  // the folder being copied, by names from the root
  std::string relative;
  const auto set_relative = [&] {
    relative.clear();
    for (const auto& part : below) relative = joined_relative(relative, part);
  };
  RoadEntry e;
  int error = 0;
  for (;;) {
    if (!from->next(e, error)) {
      if (error != 0) return TreeCopyError{Step::ReadFolder, os_error_text(error)};
      if (from->depth() == 0) return std::nullopt;
      if (auto up = from->up(); !up) return TreeCopyError{Step::ReadFolder, up.error()};
      if (auto up = to->up(); !up) return TreeCopyError{Step::CreateFolder, up.error()};
      below.pop_back();
      set_relative();
      continue;
    }
    struct stat st;
    if (::fstatat(from->fd(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return TreeCopyError{Step::CopyFile, os_error_text(errno)};
    }
    if (S_ISDIR(st.st_mode)) {
      if (::mkdirat(to->fd(), e.name.c_str(), 0777) != 0) {
        return TreeCopyError{Step::CreateFolder, os_error_text(errno)};
      }
      if (auto down = to->down(e.name); !down) {
        return TreeCopyError{Step::CreateFolder, down.error()};
      }
      if (auto down = from->down(e.name); !down) {
        return TreeCopyError{Step::ReadFolder, down.error()};
      }
      below.push_back(e.name);
      set_relative();
      continue;
    }
    const char* name = e.name.c_str();
    if (S_ISLNK(st.st_mode)) {
      int made = 0;
      auto copied = copy_link_at(from->fd(), name, to->fd(), name, &made);
      if (copied) continue;
      if (!makes_no_links(made)) return TreeCopyError{Step::CopyFile, copied.error()};
      if (auto failed = copy_link_as_file(source, from->fd(), relative, name, to->fd())) {
        return failed;
      }
      continue;
    }
    if (auto copied = copy_file_at(from->fd(), name, to->fd(), name, false); !copied) {
      return TreeCopyError{Step::CopyFile, copied.error()};
    }
  }
}

// Removes the folder at `path` with everything in it, never through a link; with `expected`,
// only when the folder there is still that one.
Status remove_folder(const std::string& path, const std::optional<FileId>& expected) {
  UniqueFd root = open_folder_no_follow(path);
  if (!root.valid()) return os_err(errno);
  if (expected && identity_of_fd(root.get()) != expected) return err(kFolderMovedText);
  auto road = FolderRoad::start(std::move(root));
  if (!road) return std::move(road).take_error();
  RoadEntry e;
  int error = 0;
  for (;;) {
    if (!road->next(e, error)) {
      if (error != 0) return os_err(error);
      if (road->depth() == 0) break;
      const std::string name = road->name();
      if (auto up = road->up(); !up) return up;
      if (::unlinkat(road->fd(), name.c_str(), AT_REMOVEDIR) != 0) return os_err(errno);
      continue;
    }
    auto kind = entry_kind(road->fd(), e);
    if (!kind) return std::move(kind).take_error();
    if (*kind == S_IFDIR) {
      if (auto down = road->down(e.name); !down) return down;
    } else if (::unlinkat(road->fd(), e.name.c_str(), 0) != 0) {
      return os_err(errno);
    }
  }
  if (::rmdir(path.c_str()) != 0) return os_err(errno);
  return ok_status();
}

}  // namespace

std::optional<TreeCopyError> copy_tree(const std::string& from, const std::string& to,
                                       const std::string& staging,
                                       std::vector<std::string>* links_as_files) {
  using Step = TreeCopyError::Step;
  UniqueFd src = open_folder_no_follow(from);
  if (!src.valid()) return TreeCopyError{Step::ReadFolder, os_error_text(errno)};
  UniqueFd scan = reopen_folder(src.get());
  if (!scan.valid()) return TreeCopyError{Step::ReadFolder, os_error_text(errno)};
  if (auto refused = check_copyable(std::move(scan))) return refused;
  UniqueFd root = reopen_folder(src.get());
  const auto resolved_root = canonical_path(from);
  if (!root.valid() || !resolved_root) {
    return TreeCopyError{Step::ReadFolder, os_error_text(errno)};
  }
  // Nothing is copied for a name that is already taken.
  struct stat there;
  if (::lstat(to.c_str(), &there) == 0)
    return TreeCopyError{Step::CreateFolder, os_error_text(EEXIST)};

  // Made here and only here, so the cleanup below can never reach a folder that was there.
  if (::mkdir(staging.c_str(), 0777) != 0) {
    return TreeCopyError{Step::CreateFolder, os_error_text(errno)};
  }
  UniqueFd dst = open_folder_no_follow(staging);
  const auto made = dst.valid() ? identity_of_fd(dst.get()) : std::nullopt;
  if (!made) {
    const int code = errno;
    ::rmdir(staging.c_str());
    return TreeCopyError{Step::CreateFolder, os_error_text(code)};
  }
  const int dst_fd = dst.get();
  std::vector<std::string> carried;
  const TreeSource source{root.get(), *resolved_root, &carried};
  auto failed = copy_folder_content(std::move(src), duplicate(dst_fd), source);
  // On disk before it gets its name, and before the caller removes the source.
  if (!failed && ::syncfs(dst_fd) != 0) {
    failed = TreeCopyError{Step::CopyFile, os_error_text(errno)};
  }
  if (!failed) {
    if (const int code = rename_no_replace(staging, to); code != 0) {
      failed = TreeCopyError{Step::CreateFolder, os_error_text(code)};
    }
  }
  if (failed) {
    (void)remove_folder(staging, made);
    return failed;
  }
  sync_parent(to);
  if (links_as_files) *links_as_files = std::move(carried);
  return std::nullopt;
}

std::optional<TreeCopyError> copy_tree(const std::string& from, const std::string& to) {
  return copy_tree(from, to, copy_staging_path(to));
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

std::optional<WalkError> add_folder_sizes(const std::string& folder, std::uint64_t& total) {
  using Step = WalkError::Step;
  auto road =
      FolderRoad::start(UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!road) return WalkError{Step::ReadFolder, road.error()};
  RoadEntry e;
  int error = 0;
  for (;;) {
    if (!road->next(e, error)) {
      // The end, or a listing error, which ends this folder like an undelivered entry.
      if (road->depth() == 0) return std::nullopt;
      if (auto up = road->up(); !up) return WalkError{Step::ReadFolder, up.error()};
      continue;
    }
    auto kind = entry_kind(road->fd(), e);
    if (!kind) return WalkError{Step::ReadInfo, kind.error()};
    if (*kind == S_IFDIR) {
      if (auto down = road->down(e.name); !down) return WalkError{Step::ReadFolder, down.error()};
    } else if (*kind == S_IFREG) {
      struct stat st;
      if (::fstatat(road->fd(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return WalkError{Step::ReadInfo, os_error_text(errno)};
      }
      if (!S_ISREG(st.st_mode)) continue;  // replaced since the listing
      const auto size = static_cast<std::uint64_t>(st.st_size);
      total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
    }
  }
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
