#include "platform/held_entry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/path_parts.h"
#include "platform/dir_stream.h"
#include "platform/mount_table.h"

namespace mv::platform {

namespace {

std::function<void()>& named_act_hook() {
  static std::function<void()> hook;
  return hook;
}

std::function<void()>& checked_name_hook() {
  static std::function<void()> hook;
  return hook;
}

// The identity, kind and times of a statx answer as a stat.
struct stat stat_of(const struct statx& sx) {
  struct stat st {};
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  return st;
}

void run_hook([[maybe_unused]] const std::function<void()>& hook) {
#ifdef MIRAVANE_TEST_HOOKS
  if (hook) hook();
#endif
}

}  // namespace

void before_named_act() {
  run_hook(named_act_hook());
}

void set_before_named_act(std::function<void()> hook) {
  named_act_hook() = std::move(hook);
}

void after_name_checked() {
  run_hook(checked_name_hook());
}

void set_after_name_checked(std::function<void()> hook) {
  checked_name_hook() = std::move(hook);
}

Result<HeldEntry> HeldEntry::open(const std::string& given) {
  HeldEntry held;
  held.path_ = strip_trailing_slashes(given);
  const std::string& bare = held.path_;
  if (bare.empty()) return os_err(ENOENT);
  std::string folder;
  if (bare == "/") {
    folder = "/";
    held.name_ = ".";
  } else {
    const auto slash = bare.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : bare.substr(0, slash);
    held.name_ = slash == std::string::npos ? bare : bare.substr(slash + 1);
    if (held.name_ == "." || held.name_ == "..") return os_err(EINVAL);
  }
  held.folder_ = UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!held.folder_.valid()) return os_err(errno);
  held.entry_ =
      UniqueFd(::openat(held.folder_.get(), held.name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!held.entry_.valid()) return os_err(errno);
  struct statx sx {};
  const int look = AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;
  // Another user's FUSE drive without allow_other refuses any look at its root; asked for
  // nothing, the system still tells whether it is a mount's root.
  if ((::statx(held.entry_.get(), "", look, STATX_BASIC_STATS, &sx) == 0 ||
       (errno == EACCES && ::statx(held.entry_.get(), "", look, 0, &sx) == 0)) &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    held.mount_root_ = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  if (held.mount_root_.value_or(false)) {
    // A mount's root is never acted on: what the system holds of it is enough to refuse it.
    held.info_ = stat_of(sx);
  } else if (::fstat(held.entry_.get(), &held.info_) != 0) {
    return os_err(errno);
  }
  return held;
}

UniqueFd HeldEntry::open_listing() const {
  // Through the system's link to what was opened, which needs the right to read the folder only,
  // not to search it (a learner's folder of mode 600); by its "." where there is no /proc.
  const std::string link = "/proc/self/fd/" + std::to_string(entry_.get());
  UniqueFd listing(::open(link.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.valid() || errno != ENOENT) return listing;
  return UniqueFd(::openat(entry_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::optional<std::string> HeldEntry::resolved_path() const {
  return open_path(entry_.get());
}

Status HeldEntry::still_named() const {
  struct stat now {};
  if (::fstatat(folder_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return os_err(errno);
  } else if (now.st_dev == info_.st_dev && now.st_ino == info_.st_ino) {
    return ok_status();
  }
  return err(localized(kEntryReplaced));
}

Status remove_held_file(const HeldEntry& entry) {
  before_named_act();
  if (auto named = entry.still_named(); !named) return named;
  if (::unlinkat(entry.folder(), entry.name().c_str(), 0) != 0) return os_err(errno);
  return ok_status();
}

namespace {

// Whether `to` in the open folder `to_dir` names the held entry, as the entry is now (a file
// system may number it anew as it renames it, as an overlay does when it copies a file up).
bool names_held(const HeldEntry& entry, int to_dir, const std::string& to) {
  struct stat there {
  }, held{};
  return ::fstatat(to_dir, to.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(entry.fd(), &held) == 0 && there.st_dev == held.st_dev &&
         there.st_ino == held.st_ino;
}

// After a rename by name: where the new name doesn't hold the held entry, the rename reached
// another entry that was given the name after its check (names traded in one step by another
// program), which `put_back` returns to the name it had; refused then.
std::optional<RenameError> checked_rename(const HeldEntry& entry, int to_dir, const std::string& to,
                                          const std::function<void()>& put_back) {
  if (names_held(entry, to_dir, to)) return std::nullopt;
  put_back();
  return RenameError{false, localized(kEntryReplaced)};
}

}  // namespace

std::optional<RenameError> rename_held(const HeldEntry& entry, int to_dir, const std::string& to) {
  before_named_act();
  if (auto named = entry.still_named(); !named) return RenameError{false, named.error()};
  after_name_checked();
  const int code = rename_no_replace_at(entry.folder(), entry.name().c_str(), to_dir, to.c_str());
  if (code != 0) return RenameError{code == EXDEV, os_error_text(code)};
  return checked_rename(entry, to_dir, to, [&] {
    (void)rename_no_replace_at(to_dir, to.c_str(), entry.folder(), entry.name().c_str());
  });
}

namespace {

// Whether the open folder lists an entry named exactly `name`, byte for byte.
bool lists_name(int folder, const std::string& name) {
  DirStream dir = dir_stream(UniqueFd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!dir) return true;  // can't tell: as if it were there
  while (const dirent* e = next_entry(dir.get())) {
    if (name == e->d_name) return true;
  }
  return false;
}

}  // namespace

std::optional<RenameError> rename_held_changing_case(const HeldEntry& entry,
                                                     const std::string& to) {
  auto failed = rename_held(entry, entry.folder(), to);
  if (!failed || failed->text != os_error_text(EEXIST) || lists_name(entry.folder(), to)) {
    return failed;
  }
  before_named_act();
  if (auto named = entry.still_named(); !named) return RenameError{false, named.error()};
  after_name_checked();
  if (::renameat(entry.folder(), entry.name().c_str(), entry.folder(), to.c_str()) != 0) {
    return RenameError{errno == EXDEV, os_error_text(errno)};
  }
  // Back by a rename that changes only the case, as it came, unless another entry took that
  // exact name meanwhile.
  return checked_rename(entry, entry.folder(), to, [&] {
    if (!lists_name(entry.folder(), entry.name())) {
      (void)::renameat(entry.folder(), to.c_str(), entry.folder(), entry.name().c_str());
    }
  });
}

}  // namespace mv::platform
