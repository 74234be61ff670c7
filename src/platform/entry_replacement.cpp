#include "platform/entry_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "core/messages.h"
#include "platform/file_io.h"
#include "platform/temp_names.h"

namespace mv::platform {

namespace {

// A fresh hidden name in the folder; `make` creates something under it and answers errno (0 on
// success, EEXIST to try another name).
Result<std::string> claim_hidden_name(const std::function<int(const std::string&)>& make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = unique_temp_path({}, "", "miravane-save-", "part").string();
    const int code = make(name);
    if (code == 0) return name;
    if (code != EEXIST) return os_err(code);
  }
  return os_err(EEXIST);
}

}  // namespace

Result<EntryReplacement> EntryReplacement::begin(const SafeFolder& root,
                                                 const std::string& relative) {
  std::string name;
  auto folder = root.open_parent(relative, name);
  if (!folder) return std::move(folder).take_error();
  // Opened for writing, never cut nor waited on: the check a plain write makes (modes, read-only
  // mounts), and a link, pipe or folder there refused as create_file refuses it.
  std::optional<mode_t> old_mode;
  UniqueFd old(::openat(folder->get(), name.c_str(),
                        O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (old.valid()) {
    struct stat st {};
    if (::fstat(old.get(), &st) != 0) return os_err(errno);
    if (!S_ISREG(st.st_mode)) return err(kNotRegularFileText);
    old_mode = st.st_mode;
  } else if (errno != ENOENT) {
    return os_err(errno);
  }
  EntryReplacement made(std::move(*folder), std::move(name), old_mode);
  if (auto temp = made.make_temporary(); !temp) return std::move(temp).take_error();
  return made;
}

Status EntryReplacement::make_temporary() {
  auto unnamed = open_unnamed_file(folder_.get(), ".");
  if (unnamed.error != 0) return os_err(unnamed.error);
  if (unnamed.fd.valid()) {
    temp_ = std::move(unnamed.fd);
    return ok_status();
  }
  auto named = claim_hidden_name([&](const std::string& hidden) {
    temp_.reset(::openat(folder_.get(), hidden.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    return temp_.valid() ? 0 : errno;
  });
  if (!named) return std::move(named).take_error();
  hidden_ = std::move(*named);
  return ok_status();
}

Status EntryReplacement::name_hidden() {
  const std::string proc = proc_fd_path(temp_.get());
  auto named = claim_hidden_name([&](const std::string& hidden) {
    return ::linkat(AT_FDCWD, proc.c_str(), folder_.get(), hidden.c_str(), AT_SYMLINK_FOLLOW) == 0
               ? 0
               : errno;
  });
  if (!named) return std::move(named).take_error();
  hidden_ = std::move(*named);
  return ok_status();
}

Status EntryReplacement::commit() {
  if (old_mode_ && ::fchmod(temp_.get(), *old_mode_ & 0777) != 0) return os_err(errno);
  if (::fsync(temp_.get()) != 0) return os_err(errno);
  if (hidden_.empty()) {
    // A new name is given in one step, with no hidden name a kill could leave; a file that
    // appeared under it meanwhile is replaced as an old one is.
    if (!old_mode_) {
      const std::string proc = proc_fd_path(temp_.get());
      if (::linkat(AT_FDCWD, proc.c_str(), folder_.get(), name_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return ok_status();
      }
      if (errno != EEXIST) return os_err(errno);
    }
    if (auto named = name_hidden(); !named) return named;
  }
  if (::renameat(folder_.get(), hidden_.c_str(), folder_.get(), name_.c_str()) != 0) {
    return os_err(errno);
  }
  hidden_.clear();
  return ok_status();
}

EntryReplacement::EntryReplacement(EntryReplacement&& other) noexcept
    : folder_(std::move(other.folder_)),
      temp_(std::move(other.temp_)),
      name_(std::move(other.name_)),
      hidden_(std::exchange(other.hidden_, {})),
      old_mode_(other.old_mode_) {}

EntryReplacement::~EntryReplacement() {
  if (!hidden_.empty() && folder_.valid()) ::unlinkat(folder_.get(), hidden_.c_str(), 0);
}

}  // namespace mv::platform
