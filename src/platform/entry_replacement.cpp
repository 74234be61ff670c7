#include "platform/entry_replacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <functional>
#include <string_view>
#include <vector>

#include "core/messages.h"
#include "platform/dir_stream.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/temp_names.h"

namespace mv::platform {

namespace {

// ".miravane-save-<pid>-<n>.part", as unique_temp_path makes it.
constexpr std::string_view kTempHead = ".miravane-save-", kTempTail = ".part";

// The process id in a temporary's name (".miravane-save-<pid>-<n>.part"); none for another name.
std::optional<long> temporary_owner(std::string_view name) {
  if (name.size() <= kTempHead.size() + kTempTail.size() || !name.starts_with(kTempHead) ||
      !name.ends_with(kTempTail)) {
    return std::nullopt;
  }
  name = name.substr(kTempHead.size(), name.size() - kTempHead.size() - kTempTail.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
  for (const char c : name) {
    if (c != '-' && (c < '0' || c > '9')) return std::nullopt;
  }
  if (name.find('-', dash + 1) != std::string_view::npos) return std::nullopt;
  long pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
  if (ec != std::errc() || end != name.data() + dash) return std::nullopt;
  return pid;
}

// A fresh hidden name in the folder; `make` creates something under it and answers errno (0 on
// success, EEXIST to try another name).
Result<std::string> claim_hidden_name(const std::function<int(const std::string&)>& make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name =
        unique_temp_path({}, "", std::string(kTempHead.substr(1)), std::string(kTempTail.substr(1)))
            .string();
    const int code = make(name);
    if (code == 0) return name;
    if (code != EEXIST) return os_err(code);
  }
  return os_err(EEXIST);
}

}  // namespace

void TemporarySweep::look_through(int folder) {
  struct stat st {};
  if (::fstat(folder, &st) != 0 || !done_.insert({st.st_dev, st.st_ino}).second) return;
  auto listing = dir_stream(UniqueFd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!listing) return;
  std::vector<std::string> abandoned;
  while (const dirent* e = next_entry(listing.get())) {
    const auto owner = temporary_owner(e->d_name);
    if (owner && !process_running(*owner)) abandoned.emplace_back(e->d_name);
  }
  for (const auto& name : abandoned) remove_unlocked_file(folder, name);
}

Result<EntryReplacement> EntryReplacement::begin(const SafeFolder& root,
                                                 const std::string& relative,
                                                 TemporarySweep* sweep) {
  std::string name;
  auto folder = root.open_parent(relative, name);
  if (!folder) return std::move(folder).take_error();
  if (sweep) sweep->look_through(folder->get());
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
    // Held for the hidden name it may get at the commit.
    temp_ = std::move(unnamed.fd);
    (void)::flock(temp_.get(), LOCK_EX | LOCK_NB);
    return ok_status();
  }
  // Locked as long as it is written, so that no sweep takes it for one a kill left.
  auto named = claim_hidden_name([&](const std::string& hidden) {
    temp_.reset(::openat(folder_.get(), hidden.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!temp_.valid()) return errno;
    return lock_new_file(folder_.get(), hidden, temp_.get()) ? 0 : EEXIST;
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
