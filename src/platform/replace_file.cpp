#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "core/messages.h"
#include "core/text.h"
#include "platform/file_io.h"
#include "platform/fs_ops.h"
#include "platform/process.h"
#include "platform/temp_names.h"

namespace mv::platform {

namespace {

// Temporaries not yet moved into place, so the exit path can remove them.
struct PendingTemps {
  std::mutex mutex;
  std::set<std::string> names;
};

PendingTemps& pending() {
  static auto* temps = new PendingTemps();  // never destroyed: the exit path may still use it
  return *temps;
}

void remember(const std::string& path) {
  std::lock_guard lock(pending().mutex);
  pending().names.insert(path);
}

void forget(const std::string& path) {
  std::lock_guard lock(pending().mutex);
  pending().names.erase(path);
}

void remove_temp(const std::string& path) {
  ::unlink(path.c_str());
  forget(path);
}

// A remembered temporary name, removed on every way out but a release.
class TempName {
 public:
  TempName() = default;
  // Takes over a name already remembered.
  explicit TempName(std::string path) : path_(std::move(path)) {}
  TempName(TempName&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TempName& operator=(TempName&& o) noexcept {
    std::swap(path_, o.path_);
    return *this;
  }
  ~TempName() {
    if (!path_.empty()) remove_temp(path_);
  }
  const std::string& path() const { return path_; }
  // Hands the name on, still remembered.
  std::string take() { return std::exchange(path_, {}); }

 private:
  std::string path_;
};

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// ".<ext>" of the file name, or nothing; a name's leading dot starts no extension.
std::string extension_of(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot);
}

// A fresh hidden name beside the target keeping its extension; `make` creates something
// under it and answers errno (0 on success, EEXIST to try another name).
Result<TempName> claim_hidden_name(const std::string& target,
                                   const std::function<int(const std::string&)>& make) {
  static std::atomic<unsigned long> counter{0};
  const std::string folder = folder_of(target), ext = extension_of(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = folder + "/.miravane-save-" + std::to_string(::getpid()) + "-" +
                             std::to_string(++counter) + ext;
    // Remembered first, so an exit in between still removes what `make` creates.
    remember(name);
    const int code = make(name);
    if (code == 0) return TempName(name);
    forget(name);
    if (code != EEXIST) return os_err(code);
  }
  return os_err(EEXIST);
}

// Opens an existing target for writing without cutting it or waiting on it: exactly the check
// a plain save makes (modes, ACLs, read-only mounts, the immutable attribute).
Result<UniqueFd> open_for_overwrite(const std::string& target, struct stat& st) {
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return errno == ENXIO ? err(kNotRegularFileText) : os_err(errno);
  if (::fstat(fd.get(), &st) != 0) return os_err(errno);
  if (!S_ISREG(st.st_mode)) return not_regular_file_error(st.st_mode);
  if (::fcntl(fd.get(), F_SETFL, 0) != 0) return os_err(errno);
  return fd;
}

// The final file a chain of links ends at, for a name that names no file yet.
Result<std::string> dangling_link_end(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return os_err(errno);
    }
    if (!S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n < 0) return os_err(errno);
    const std::string to(buf, static_cast<size_t>(n));
    path = to.front() == '/' ? to : folder_of(path) + "/" + to;
  }
  return os_err(ELOOP);
}

void sync_folder(const std::string& folder) {
  // The rename itself lasts only once the folder is synced; a failure here loses nothing.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

bool same_stamp(const struct stat& st, const FileStamp& stamp) {
  return static_cast<std::uint64_t>(st.st_dev) == stamp.dev &&
         static_cast<std::uint64_t>(st.st_ino) == stamp.ino &&
         static_cast<std::uint64_t>(st.st_size) == stamp.size &&
         std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec == stamp.mtime_ns;
}

// Whether the existing file `st` is still the one the caller expects to replace.
bool still_expected(const std::optional<ExpectedTarget>& expected, const struct stat& st) {
  return !expected || (expected->file && same_stamp(st, *expected->file));
}

// The existing target `st` is still the one the caller read: by its stamp, and by its content
// where the caller passed it, since a stamp can't tell apart two versions of one length written
// within one tick of the file system's clock (exFAT keeps whole seconds).
Status check_expected(const std::string& target, const struct stat& st,
                      const std::optional<ExpectedTarget>& expected) {
  if (!still_expected(expected, st)) return err(kChangedMeanwhileText);
  if (!expected || !expected->bytes) return ok_status();
  auto now = read_file_limited(target, expected->bytes->size());
  if (!now) {
    if (now.error() == os_error_text(ENOENT)) return err(kChangedMeanwhileText);
    return std::move(now).take_error();
  }
  if (now->too_large || now->stamp != *expected->file || now->bytes != *expected->bytes) {
    return err(kChangedMeanwhileText);
  }
  return ok_status();
}

// Checked right before the target is replaced, so a save never replaces what another program
// wrote after the caller read it.
Status check_unchanged(const std::string& target, const std::optional<ExpectedTarget>& expected) {
  if (!expected) return ok_status();
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    if (errno == ENOENT && !expected->file) return ok_status();
    return errno == ENOENT ? err(kChangedMeanwhileText) : os_err(errno);
  }
  return check_expected(target, st, expected);
}

// Reserves `length` bytes, writes the new contents from the start and only then cuts the rest.
// A reservation that fails part-way (ext4 has then already grown the file) is cut back, so the
// file keeps its old length and bytes.
Status overwrite_open_file(int fd, std::uint64_t length, const std::function<Status(int)>& fill) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_err(errno);
  if (length > 0 && ::fallocate(fd, 0, 0, static_cast<off_t>(length)) != 0) {
    const int code = errno;
    if (code != EOPNOTSUPP) (void)::ftruncate(fd, st.st_size);
    if (code == EOPNOTSUPP) return err(kCannotReserveText);
    return os_err(code);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) return os_err(errno);
  if (auto filled = fill(fd); !filled) return filled;
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0) return os_err(errno);
  if (::fsync(fd) != 0) return os_err(errno);
  return ok_status();
}

// Copies the whole of `from` (read from its start) to `to`'s current position.
Status copy_file_bytes(int from, int to) {
  char buf[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(from, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_err(errno);
    }
    if (n == 0) return ok_status();
    if (auto w = write_all_bytes(to, std::string_view(buf, static_cast<size_t>(n))); !w) return w;
    at += n;
  }
}

// The finished new contents: an open file in the target's folder that has no name yet (made
// with O_TMPFILE), or a hidden named one where the file system has no unnamed files.
struct Temporary {
  UniqueFd fd;
  TempName name;
  bool unnamed() const { return name.path().empty(); }
};

// Gives an unnamed temporary a hidden name beside the target.
Status name_hidden(Temporary& temp, const std::string& target) {
  if (!temp.unnamed()) return ok_status();
  const std::string proc = proc_fd_path(temp.fd.get());
  auto named = claim_hidden_name(target, [&](const std::string& name) {
    return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                            : errno;
  });
  if (!named) return std::move(named).take_error();
  temp.name = std::move(*named);
  return ok_status();
}

const Msg kNameNotHeld{
    "The name \"{}\" has characters this folder's file system can't hold ({})",
    "「{}」の名前には、このフォルダのファイルシステムで使えない文字（{}）があります"};

// Why naming the new file failed. A USB stick's file system answers a name with characters it
// can't hold as if the folder were missing: that is said as the rule it is.
Error naming_error(int code, const std::string& target) {
  if (code == ENOENT || code == EINVAL || code == EILSEQ) {
    const std::string name = target.substr(target.rfind('/') + 1);
    const std::string refused = characters_sticks_refuse(name);
    if (!refused.empty() && kind_following_links(folder_of(target)) == FileKind::Folder) {
      return err(localized(kNameNotHeld, lossy_utf8(name), refused));
    }
  }
  return os_err(code);
}

// A missing target gets the synced temporary's name, never replacing one that appeared: by a
// link where the file system makes them, else by a rename that replaces nothing.
Status name_new_file(Temporary& temp, const std::string& target) {
  if (temp.unnamed()) {
    const std::string proc = proc_fd_path(temp.fd.get());
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      sync_folder(folder_of(target));
      return ok_status();
    }
    if (!makes_no_links(errno)) return naming_error(errno, target);
    if (auto named = name_hidden(temp, target); !named) return named;
  } else if (::link(temp.name.path().c_str(), target.c_str()) == 0) {
    sync_folder(folder_of(target));
    return ok_status();  // the hidden name goes with `temp`
  } else if (!makes_no_links(errno)) {
    return naming_error(errno, target);
  }
  if (const int code = rename_no_replace(temp.name.path(), target); code != 0) {
    return naming_error(code, target);
  }
  forget(temp.name.take());
  sync_folder(folder_of(target));
  return ok_status();
}

// A temporary made in a folder with a default access-control list took that list; an old file
// without one keeps having none, so a save never opens a private file to other users.
Status keep_no_access_list(int old_file, int temp) {
  constexpr const char* kAccessList = "system.posix_acl_access";
  if (::fgetxattr(old_file, kAccessList, nullptr, 0) >= 0 || errno != ENODATA) return ok_status();
  if (::fremovexattr(temp, kAccessList) == 0 || errno == ENODATA || errno == ENOTSUP) {
    return ok_status();
  }
  return os_err(errno);
}

// Puts the finished temporary in the place of `target`. The slow steps (mode, owner, sync) come
// before an unnamed temporary gets a name, so a writer killed there leaves nothing behind. A
// target with several hard links, or one whose owner can't be given to the temporary, is
// written over in place instead.
Status settle_temporary(Temporary& temp, const std::string& target,
                        const std::optional<ExpectedTarget>& expected) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT) {
    if (expected && expected->file) return err(kChangedMeanwhileText);
    if (::fsync(temp.fd.get()) != 0) return os_err(errno);
    auto named = name_new_file(temp, target);
    if (!named && expected && named.error() == os_error_text(EEXIST)) {
      return err(kChangedMeanwhileText);
    }
    return named;
  }
  auto opened = open_for_overwrite(target, st);
  if (!opened) return std::move(opened).take_error();
  struct stat made {};
  if (::fstat(temp.fd.get(), &made) != 0) return os_err(errno);
  const bool owner_kept = (made.st_uid == st.st_uid && made.st_gid == st.st_gid) ||
                          ::fchown(temp.fd.get(), st.st_uid, st.st_gid) == 0;
  if (!owner_kept || st.st_nlink > 1) {
    // A rename would part the file from its other names or give it another owner.
    if (auto same = check_expected(target, st, expected); !same) return same;
    return overwrite_open_file(opened->get(), static_cast<std::uint64_t>(made.st_size),
                               [&](int fd) { return copy_file_bytes(temp.fd.get(), fd); });
  }
  // The old file's extended attributes and access-control list go with its name, as its mode does.
  if (auto kept = copy_extended_attributes(opened->get(), temp.fd.get()); !kept) return kept;
  if (auto kept = keep_no_access_list(opened->get(), temp.fd.get()); !kept) return kept;
  opened->reset();
  if (::fchmod(temp.fd.get(), st.st_mode & 07777) != 0) return os_err(errno);
  if (::fsync(temp.fd.get()) != 0) return os_err(errno);
  if (auto named = name_hidden(temp, target); !named) return named;
  if (auto unchanged = check_unchanged(target, expected); !unchanged) return unchanged;
  if (::rename(temp.name.path().c_str(), target.c_str()) != 0) return os_err(errno);
  forget(temp.name.take());
  sync_folder(folder_of(target));
  return ok_status();
}

// A temporary for the bytes in the target's folder (unnamed where the file system allows it,
// else hidden and named), or why the folder refuses new files (EACCES, EPERM or EROFS).
struct MadeTemporary {
  std::optional<Temporary> temp;
  int refused = 0;
};

bool refuses_new_files(int code) {
  return code == EACCES || code == EPERM || code == EROFS;
}

Result<MadeTemporary> make_temporary(const std::string& target) {
  Temporary temp;
  auto unnamed = open_unnamed_file(AT_FDCWD, folder_of(target).c_str());
  if (unnamed.fd.valid()) {
    temp.fd = std::move(unnamed.fd);
    return MadeTemporary{std::move(temp), 0};
  }
  if (refuses_new_files(unnamed.error)) return MadeTemporary{std::nullopt, unnamed.error};
  if (unnamed.error != 0) return os_err(unnamed.error);
  int refused = 0;
  auto named = claim_hidden_name(target, [&](const std::string& name) {
    temp.fd.reset(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    refused = temp.fd.valid() ? 0 : errno;
    return refused;
  });
  if (!named) {
    if (refuses_new_files(refused)) return MadeTemporary{std::nullopt, refused};
    return std::move(named).take_error();
  }
  temp.name = std::move(*named);
  return MadeTemporary{std::move(temp), 0};
}

Status overwrite_checked(const std::string& target, std::string_view bytes,
                         const std::optional<ExpectedTarget>& expected) {
  struct stat st {};
  auto opened = open_for_overwrite(target, st);
  if (!opened) return std::move(opened).take_error();
  if (auto same = check_expected(target, st, expected); !same) return same;
  return overwrite_open_file(opened->get(), bytes.size(),
                             [&](int fd) { return write_all_bytes(fd, bytes); });
}

}  // namespace

Result<std::string> replacement_target(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return os_err(errno);
    return dangling_link_end(path);
  }
  if (!S_ISREG(st.st_mode)) return not_regular_file_error(st.st_mode);
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return os_err(errno);
  std::string target(real.get());
  auto opened = open_for_overwrite(target, st);
  if (!opened) return std::move(opened).take_error();
  return target;
}

Status move_into_place(const std::string& temp, const std::string& target) {
  Temporary named;
  named.fd.reset(::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!named.fd.valid()) return os_err(errno);
  // The caller keeps the name: it is only borrowed here.
  remember(temp);
  named.name = TempName(temp);
  auto settled = settle_temporary(named, target, std::nullopt);
  if (!named.name.path().empty()) named.name.take();
  return settled;
}

Status overwrite_in_place(const std::string& target, std::string_view bytes) {
  return overwrite_checked(target, bytes, std::nullopt);
}

Result<ReplacementFile> ReplacementFile::create(const std::string& path) {
  auto target = replacement_target(path);
  if (!target) return std::move(target).take_error();
  auto temp = claim_hidden_name(*target, [](const std::string& name) {
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    return fd.valid() ? 0 : errno;
  });
  if (!temp) return std::move(temp).take_error();
  return ReplacementFile(temp->take(), std::move(*target));
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : temp_(std::exchange(other.temp_, {})), target_(std::move(other.target_)) {}

ReplacementFile::~ReplacementFile() {
  if (!temp_.empty()) remove_temp(temp_);
}

bool ReplacementFile::holds_data() const {
  struct stat st {};
  return !temp_.empty() && ::lstat(temp_.c_str(), &st) == 0 && st.st_size > 0;
}

Status ReplacementFile::commit() {
  if (!holds_data()) {
    if (!temp_.empty()) remove_temp(std::exchange(temp_, {}));
    return err(kEmptyResultText);
  }
  TempName temp(std::exchange(temp_, {}));
  if (auto moved = move_into_place(temp.path(), target_); !moved) return moved;
  return ok_status();
}

Status replace_file_contents(const std::string& path, std::string_view bytes,
                             const std::optional<ExpectedTarget>& expected) {
  auto target = replacement_target(path);
  if (!target) return std::move(target).take_error();
  struct stat st {};
  const bool existed = ::stat(target->c_str(), &st) == 0;
  if (existed && !still_expected(expected, st)) return err(kChangedMeanwhileText);
  if (!existed && expected && expected->file) return err(kChangedMeanwhileText);
  if (existed && st.st_nlink > 1) return overwrite_checked(*target, bytes, expected);
  auto made = make_temporary(*target);
  if (!made) return std::move(made).take_error();
  if (!made->temp) {
    // A new file answers the folder's own refusal, as a replacement answers the file's.
    if (!existed) return os_err(made->refused);
    return overwrite_checked(*target, bytes, expected);
  }
  if (auto w = write_all_bytes(made->temp->fd.get(), bytes); !w) return w;
  return settle_temporary(*made->temp, *target, expected);
}

void remove_pending_replacements() {
  std::lock_guard lock(pending().mutex);
  for (const auto& name : pending().names) ::unlink(name.c_str());
  pending().names.clear();
}

}  // namespace mv::platform
