#include "file_browser/pending_copies.h"

#include <unistd.h>

#include <atomic>

#include "core/app.h"
#include "core/path_parts.h"
#include "platform/file_io.h"
#include "platform/folder_listing.h"
#include "platform/fs_ops.h"
#include "platform/private_file.h"

namespace mv {

namespace {

constexpr std::uint64_t kNoteLimit = 8192;

std::string note_name() {
  static std::atomic<unsigned long> counter{0};
  return std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".copy";
}

// Only a staging copy is ever removed through a note, whatever the note holds: it must be
// exactly one absolute path, no NUL in it (which would end the path early), no "." or ".."
// among its names (which would name another folder), the last of them a staging name.
bool names_a_staging_copy(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) {
    return false;
  }
  std::string_view last;
  for (std::size_t start = 1; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    last = path.substr(start, end - start);
    if (last == "." || last == "..") return false;
    start = end + 1;
  }
  return platform::is_copy_staging_name(std::string(last));
}

// The folder a staging copy was made in is not there (a USB stick unplugged, a network folder
// not mounted): its note waits until it is.
bool folder_unreachable(const std::string& staging) {
  const auto folder = path_parent(staging);
  return !folder || platform::kind_following_links(*folder) != platform::FileKind::Folder;
}

void remove_if_abandoned(const std::string& note) {
  auto lock = platform::FileLock::try_lock(note);
  if (!lock || !*lock) return;  // a live move holds it, or it is no note
  auto read = platform::read_file_limited(note, kNoteLimit);
  // The staging path, then on a line of its own the tie its copy holds.
  const auto end = read && !read->too_large ? read->bytes.find('\n') : std::string::npos;
  if (end != std::string::npos &&
      names_a_staging_copy(std::string_view(read->bytes).substr(0, end))) {
    const std::string staging = read->bytes.substr(0, end);
    if (folder_unreachable(staging)) return;
    const auto removed = platform::remove_staging(staging, read->bytes.substr(end + 1));
    // Kept for the next try when the copy is still there.
    if (!removed && platform::entry_exists(staging)) return;
  }
  (void)(*lock)->remove();
}

// The staging path by its folder's resolved path, so that its note always passes the check
// above.
std::string noted_path(const std::string& staging) {
  const auto folder = path_parent(staging);
  const auto resolved =
      folder ? platform::canonical_path(folder->empty() ? "." : *folder) : std::nullopt;
  if (!resolved) return staging;
  return join_name(*resolved, staging.substr(staging.rfind('/') + 1));
}

}  // namespace

PendingCopy PendingCopy::note(const std::optional<std::string>& notes_folder,
                              const platform::CopyStaging& staging) {
  if (!notes_folder || !platform::make_folders(*notes_folder)) {
    return PendingCopy(std::nullopt, staging.path);
  }
  auto lock = platform::FileLock::create_locked(join_name(*notes_folder, note_name()));
  if (!lock) return PendingCopy(std::nullopt, staging.path);
  if (!lock->write(noted_path(staging.path) + "\n" + staging.tie)) {
    (void)lock->remove();
    return PendingCopy(std::nullopt, staging.path);
  }
  return PendingCopy(std::move(*lock), staging.path);
}

PendingCopy::~PendingCopy() {
  if (lock_ && !kept_ && !platform::entry_exists(staging_)) (void)lock_->remove();
}

std::optional<std::string> pending_copies_folder(App& app) {
  auto data = app.app_data_dir();
  if (!data) return std::nullopt;
  return join_name(*data, "pending-copies");
}

void remove_abandoned_copies(const std::optional<std::string>& notes_folder) {
  if (!notes_folder) return;
  auto folder = platform::OpenFolder::open(*notes_folder);
  if (!folder) return;
  for (const auto& entry : folder->names()) {
    if (entry.name.ends_with(".copy")) remove_if_abandoned(join_name(*notes_folder, entry.name));
  }
}

}  // namespace mv
