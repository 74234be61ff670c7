#include "platform/fs_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/messages.h"
#include "lib/path_parts.h"
#include "platform/dir_stream.h"
#include "platform/file_io.h"
#include "platform/temp_names.h"

namespace mv::platform {

namespace {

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

// Copies src_name (links followed) below src_dir into the new file dst_name below dst_dir.
Status copy_file_at(int src_dir, const char* src_name, int dst_dir, const char* dst_name) {
  struct stat st;
  if (::fstatat(src_dir, src_name, &st, 0) != 0) return os_err(errno);
  if (!S_ISREG(st.st_mode)) return err(kNotRegularFileText);
  // Non-blocking so that a file swapped for a pipe in between is never waited on.
  UniqueFd in(::openat(src_dir, src_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!in.valid()) return os_err(errno);
  if (::fstat(in.get(), &st) != 0) return os_err(errno);
  if (!S_ISREG(st.st_mode)) return err(kNotRegularFileText);
  ::fcntl(in.get(), F_SETFL, 0);
  UniqueFd out(
      ::openat(dst_dir, dst_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return os_err(errno);
  auto c = copy_content(in.get(), out.get());
  if (!c) return c;
  return copy_metadata(in.get(), out.get(), st);
}

bool is_link(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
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

std::optional<RenameError> rename_path(const std::string& from, const std::string& to) {
  // Never replaces what appeared at the target (or a dangling link there) since the checks.
  int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && errno == EINVAL) {
    // A file system without the flag; the target was checked just before.
    rc = ::rename(from.c_str(), to.c_str());
  }
  if (rc == 0) return std::nullopt;
  const int code = errno;
  return RenameError{code == EXDEV, os_error_text(code)};
}

Status copy_file_with_metadata(const std::string& from, const std::string& to) {
  return copy_file_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

std::optional<TreeCopyError> copy_tree(const std::string& from, const std::string& to) {
  using Step = TreeCopyError::Step;
  auto fail = [](Step step, std::string text) { return TreeCopyError{step, std::move(text)}; };

  if (auto made = make_folders(to); !made) return fail(Step::CreateFolder, made.error());
  UniqueFd src(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!src.valid()) return fail(Step::ReadFolder, os_error_text(errno));
  UniqueFd dst(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dst.valid()) return fail(Step::CreateFolder, os_error_text(errno));

  struct Frame {
    DirStream dir;
    UniqueFd dst;
    FileId id;
  };
  std::vector<Frame> stack;
  auto root_id = identity_of_fd(src.get());
  DirStream root = dir_stream(std::move(src));
  if (!root || !root_id) return fail(Step::ReadFolder, os_error_text(errno));
  stack.push_back({std::move(root), std::move(dst), *root_id});

  while (!stack.empty()) {
    Frame& top = stack.back();
    dirent* e = next_entry(top.dir.get());
    if (!e) {
      // A listing error drops the rest of this folder's entries, as an undelivered entry.
      stack.pop_back();
      continue;
    }
    const int src_fd = ::dirfd(top.dir.get());
    struct stat st;
    const bool is_folder = ::fstatat(src_fd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    if (!is_folder) {
      auto copied = copy_file_at(src_fd, e->d_name, top.dst.get(), e->d_name);
      if (!copied) return fail(Step::CopyFile, copied.error());
      continue;
    }
    const FileId id{st.st_dev, st.st_ino};
    for (const Frame& f : stack) {
      if (f.id == id) return fail(Step::CopyFile, os_error_text(ELOOP));  // a link back up
    }
    if (::mkdirat(top.dst.get(), e->d_name, 0777) != 0 && errno != EEXIST) {
      return fail(Step::CreateFolder, os_error_text(errno));
    }
    UniqueFd sub_dst(
        ::openat(top.dst.get(), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub_dst.valid()) return fail(Step::CreateFolder, os_error_text(errno));
    UniqueFd sub_src(::openat(src_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!sub_src.valid()) return fail(Step::ReadFolder, os_error_text(errno));
    DirStream sub = dir_stream(std::move(sub_src));
    if (!sub) return fail(Step::ReadFolder, os_error_text(errno));
    stack.push_back({std::move(sub), std::move(sub_dst), id});
  }
  return std::nullopt;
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

  UniqueFd root_fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root_fd.valid()) return os_err(errno);
  struct Frame {
    DirStream dir;
    std::string name;  // in the parent frame's folder
  };
  std::vector<Frame> stack;
  DirStream root = dir_stream(std::move(root_fd));
  if (!root) return os_err(errno);
  stack.push_back({std::move(root), {}});

  while (!stack.empty()) {
    Frame& top = stack.back();
    const int fd = ::dirfd(top.dir.get());
    dirent* e = next_entry(top.dir.get());
    if (!e) {
      if (errno != 0) return os_err(errno);
      const std::string name = std::move(top.name);
      stack.pop_back();
      const int rc = stack.empty()
                         ? ::rmdir(path.c_str())
                         : ::unlinkat(::dirfd(stack.back().dir.get()), name.c_str(), AT_REMOVEDIR);
      if (rc != 0) return os_err(errno);
      continue;
    }
    bool is_folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return os_err(errno);
      is_folder = S_ISDIR(st.st_mode);
    }
    if (!is_folder) {
      if (::unlinkat(fd, e->d_name, 0) != 0) return os_err(errno);
      continue;
    }
    UniqueFd sub(::openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.valid()) return os_err(errno);
    DirStream sub_dir = dir_stream(std::move(sub));
    if (!sub_dir) return os_err(errno);
    stack.push_back({std::move(sub_dir), e->d_name});
  }
  return ok_status();
}

std::optional<WalkError> add_folder_sizes(const std::string& folder, std::uint64_t& total) {
  using Step = WalkError::Step;
  UniqueFd root_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.valid()) return WalkError{Step::ReadFolder, os_error_text(errno)};
  std::vector<DirStream> stack;
  DirStream root = dir_stream(std::move(root_fd));
  if (!root) return WalkError{Step::ReadFolder, os_error_text(errno)};
  stack.push_back(std::move(root));

  while (!stack.empty()) {
    DIR* dir = stack.back().get();
    dirent* e = next_entry(dir);
    if (!e) {
      stack.pop_back();  // a listing error ends this folder like an undelivered entry
      continue;
    }
    const int fd = ::dirfd(dir);
    unsigned char type = e->d_type;
    struct stat st;
    bool have_stat = false;
    if (type == DT_UNKNOWN) {
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return WalkError{Step::ReadInfo, os_error_text(errno)};
      }
      have_stat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      UniqueFd sub(::openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub.valid()) return WalkError{Step::ReadFolder, os_error_text(errno)};
      DirStream sub_dir = dir_stream(std::move(sub));
      if (!sub_dir) return WalkError{Step::ReadFolder, os_error_text(errno)};
      stack.push_back(std::move(sub_dir));
    } else if (type == DT_REG) {
      if (!have_stat && ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return WalkError{Step::ReadInfo, os_error_text(errno)};
      }
      if (!S_ISREG(st.st_mode)) continue;  // replaced since the listing
      const auto size = static_cast<std::uint64_t>(st.st_size);
      total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
    }
  }
  return std::nullopt;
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
  std::vector<UniqueFd> stack;  // the folders below this one on the current road
  auto top = [&] { return stack.empty() ? fd_.get() : stack.back().get(); };
  for (const std::string& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (stack.empty()) return os_err(EACCES);  // never above the root
      stack.pop_back();
      continue;
    }
    if (create && ::mkdirat(top(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      return os_err(errno);
    }
    UniqueFd next(::openat(top(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return os_err(errno);
    stack.push_back(std::move(next));
  }
  if (!stack.empty()) return std::move(stack.back());
  UniqueFd self(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!self.valid()) return os_err(errno);
  return self;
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
