#include "platform/entry_replacement.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <functional>
#include <string_view>
#include <vector>

#include "core/messages.h"
#include "core/path_parts.h"
#include "platform/dir_stream.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/folder_listing.h"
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

constexpr std::uint64_t kNoteLimit = 16384;  // a path and its numbers

std::string note_file_name() {
  static std::atomic<unsigned long> counter{0};
  return std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".temporary";
}

// Where the system finds the open folder; none where it can't tell (a path too long, or gone).
std::optional<std::string> folder_path(int folder) {
  std::string out(PATH_MAX, '\0');
  const ssize_t n = ::readlink(proc_fd_path(folder).c_str(), out.data(), out.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= out.size() || out.front() != '/') {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A file as a note tells it from any other: its device and inode numbers and, where its file
// system keeps one, the generation of its inode number, which a number reused for a file made
// since doesn't share.
struct Mark {
  FileId id;
  std::optional<std::uint32_t> generation;
  bool operator==(const Mark&) const = default;
};

// The mark of the open file `fd`; where it was opened O_PATH, without a generation.
std::optional<Mark> mark_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  Mark mark{FileId{st.st_dev, st.st_ino}, std::nullopt};
  long generation = 0;
  if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) {
    mark.generation = static_cast<std::uint32_t>(generation);
  }
  return mark;
}

// The regular file `name` in the open folder `folder`, opened to be looked at (never through a
// link, never waiting on a pipe).
UniqueFd open_file(int folder, const std::string& name) {
  return UniqueFd(
      ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
}

// A note: the temporary's path; then, once known, a NUL and, blank-separated, the device and inode
// numbers of its folder and of the temporary and the temporary's generation ("-" where its file
// system keeps none). A note without them (written before they were known, or by an older
// version) can't tell the temporary from a file given its name since.
struct Note {
  std::string path;
  std::optional<FileId> folder;
  std::optional<Mark> temporary;
};

Note parse_note(const std::string& bytes) {
  const auto end = bytes.find('\0');
  Note note{bytes.substr(0, end), std::nullopt, std::nullopt};
  if (end == std::string::npos) return note;
  std::vector<std::string_view> fields;
  for (std::string_view rest = std::string_view(bytes).substr(end + 1); !rest.empty();) {
    const auto blank = rest.find(' ');
    fields.push_back(rest.substr(0, blank));
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  }
  unsigned long long numbers[5] = {};
  if (fields.size() != 5) return note;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i == 4 && fields[i] == "-") break;
    const auto [at, ec] = std::from_chars(fields[i].begin(), fields[i].end(), numbers[i]);
    if (ec != std::errc() || at != fields[i].end()) return note;
  }
  note.folder = FileId{static_cast<dev_t>(numbers[0]), static_cast<ino_t>(numbers[1])};
  note.temporary =
      Mark{FileId{static_cast<dev_t>(numbers[2]), static_cast<ino_t>(numbers[3])}, std::nullopt};
  if (fields[4] != "-") note.temporary->generation = static_cast<std::uint32_t>(numbers[4]);
  return note;
}

}  // namespace

std::optional<FileLock> TemporarySweep::note(int folder, const std::string& name) const {
  if (!notes_) return std::nullopt;
  const auto path = folder_path(folder);
  if (!path || !make_folders(*notes_)) return std::nullopt;
  auto lock = FileLock::create_locked(join_name(*notes_, note_file_name()));
  if (!lock) return std::nullopt;
  if (!lock->write(join_name(*path, name))) {
    (void)lock->remove();
    return std::nullopt;
  }
  return std::move(*lock);
}

void TemporarySweep::identify(FileLock& note, int folder, int temporary) {
  const auto folder_mark = mark_of(folder);
  const auto mark = mark_of(temporary);
  if (!folder_mark || !mark) return;
  (void)note.write(std::string(1, '\0') + std::to_string(folder_mark->id.dev) + " " +
                   std::to_string(folder_mark->id.ino) + " " + std::to_string(mark->id.dev) + " " +
                   std::to_string(mark->id.ino) + " " +
                   (mark->generation ? std::to_string(*mark->generation) : std::string("-")));
}

void TemporarySweep::look_through(int folder) {
  struct stat st {};
  if (!notes_ || ::fstat(folder, &st) != 0 || !done_.insert({st.st_dev, st.st_ino}).second) return;
  const FileId folder_id{st.st_dev, st.st_ino};
  const auto path = folder_path(folder);
  auto notes = OpenFolder::open(*notes_);
  if (!path || !notes) return;
  std::set<std::string> ended;
  if (auto listing =
          dir_stream(UniqueFd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)))) {
    while (const dirent* e = next_entry(listing.get())) {
      const auto owner = temporary_owner(e->d_name);
      if (owner && !process_running(*owner)) ended.emplace(e->d_name);
    }
  }
  for (const auto& listed : notes->names()) {
    const std::string note_path = join_name(*notes_, listed.name);
    auto lock = FileLock::try_lock(note_path);
    if (!lock || !*lock) continue;  // its writer still runs, or it is no note
    auto read = read_file_limited(note_path, kNoteLimit);
    if (!read || read->too_large) continue;
    const Note noted = parse_note(read->bytes);
    const auto slash = noted.path.rfind('/');
    if (slash == std::string::npos || noted.path.substr(0, slash == 0 ? 1 : slash) != *path) {
      continue;
    }
    // Another folder's note, whose folder had this one's path.
    if (noted.folder && *noted.folder != folder_id) continue;
    const std::string name = noted.path.substr(slash + 1);
    if (!temporary_owner(name)) continue;
    struct stat there {};
    if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) (void)(*lock)->remove();
      continue;
    }
    if (!ended.contains(name)) continue;
    // Only the noted file goes. A note that can't tell it, or whose name now holds another file
    // (the temporary was removed and the name given to the learner's own), removes nothing and
    // is done with; one whose file someone holds stays for a later sweep.
    const std::function<bool(int)> is_noted = [&](int fd) {
      return noted.temporary && mark_of(fd) == *noted.temporary;
    };
    if (!is_noted(open_file(folder, name).get()) || remove_unlocked_file(folder, name, is_noted)) {
      (void)(*lock)->remove();
    }
  }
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
  EntryReplacement made(std::move(*folder), std::move(name), old_mode, sweep);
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
  return claim_hidden_name(
      [&](const std::string& hidden) {
        temp_.reset(::openat(folder_.get(), hidden.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!temp_.valid()) return errno;
        return lock_new_file(folder_.get(), hidden, temp_.get()) ? 0 : EEXIST;
      },
      false);
}

Status EntryReplacement::name_hidden() {
  const std::string proc = proc_fd_path(temp_.get());
  return claim_hidden_name(
      [&](const std::string& hidden) {
        return ::linkat(AT_FDCWD, proc.c_str(), folder_.get(), hidden.c_str(), AT_SYMLINK_FOLLOW) ==
                       0
                   ? 0
                   : errno;
      },
      true);
}

Status EntryReplacement::claim_hidden_name(const std::function<int(const std::string&)>& make,
                                           bool made) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name =
        unique_temp_path({}, "", std::string(kTempHead.substr(1)), std::string(kTempTail.substr(1)))
            .string();
    // Noted before it exists: a kill at any moment leaves no temporary that no note names. An
    // unnamed file is known before it gets the name, so its note can tell it from then on.
    auto note = sweep_ ? sweep_->note(folder_.get(), name) : std::nullopt;
    if (note && made) TemporarySweep::identify(*note, folder_.get(), temp_.get());
    const int code = make(name);
    if (code == 0) {
      if (note && !made) TemporarySweep::identify(*note, folder_.get(), temp_.get());
      hidden_ = std::move(name);
      note_ = std::move(note);
      return ok_status();
    }
    if (note) (void)note->remove();
    if (code != EEXIST) return os_err(code);
  }
  return os_err(EEXIST);
}

void EntryReplacement::drop_hidden() {
  hidden_.clear();
  if (note_) (void)note_->remove();
  note_.reset();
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
  drop_hidden();
  return ok_status();
}

EntryReplacement::EntryReplacement(EntryReplacement&& other) noexcept
    : folder_(std::move(other.folder_)),
      temp_(std::move(other.temp_)),
      name_(std::move(other.name_)),
      hidden_(std::exchange(other.hidden_, {})),
      old_mode_(other.old_mode_),
      sweep_(other.sweep_),
      note_(std::exchange(other.note_, std::nullopt)) {}

EntryReplacement::~EntryReplacement() {
  if (hidden_.empty() || !folder_.valid()) return;
  // Kept noted where it can't be removed, for a later sweep.
  if (::unlinkat(folder_.get(), hidden_.c_str(), 0) == 0 || errno == ENOENT) drop_hidden();
}

}  // namespace mv::platform
