#include "platform/held_entry.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "core/path_parts.h"
#include "platform/dir_stream.h"

namespace mv::platform {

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
  if (!held.entry_.valid() || ::fstat(held.entry_.get(), &held.info_) != 0) return os_err(errno);
  return held;
}

UniqueFd HeldEntry::open_listing() const {
  return UniqueFd(::openat(entry_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::optional<std::string> HeldEntry::resolved_path() const {
  const std::string link = "/proc/self/fd/" + std::to_string(entry_.get());
  std::string out(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), out.data(), out.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= out.size() || out.front() != '/') {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(n));
  return out;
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
  if (auto named = entry.still_named(); !named) return named;
  if (::unlinkat(entry.folder(), entry.name().c_str(), 0) != 0) return os_err(errno);
  return ok_status();
}

std::optional<RenameError> rename_held(const HeldEntry& entry, int to_dir, const std::string& to) {
  if (auto named = entry.still_named(); !named) return RenameError{false, named.error()};
  const int code = rename_no_replace_at(entry.folder(), entry.name().c_str(), to_dir, to.c_str());
  if (code == 0) return std::nullopt;
  return RenameError{code == EXDEV, os_error_text(code)};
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
  if (auto named = entry.still_named(); !named) return RenameError{false, named.error()};
  if (::renameat(entry.folder(), entry.name().c_str(), entry.folder(), to.c_str()) == 0) {
    return std::nullopt;
  }
  return RenameError{errno == EXDEV, os_error_text(errno)};
}

}  // namespace mv::platform
