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

// Only a staging name of a copy is ever removed through a note, whatever the note holds.
bool names_a_staging_copy(const std::string& path) {
  const auto slash = path.rfind('/');
  return !path.empty() && path.front() == '/' && slash != std::string::npos &&
         platform::is_copy_staging_name(path.substr(slash + 1));
}

void remove_if_abandoned(const std::string& note) {
  auto lock = platform::FileLock::try_lock(note);
  if (!lock || !*lock) return;  // a live move holds it, or it is no note
  auto read = platform::read_file_limited(note, kNoteLimit);
  if (read && !read->too_large && names_a_staging_copy(read->bytes)) {
    const auto removed = platform::remove_tree(read->bytes);
    // Kept for the next try when the copy is still there.
    if (!removed && platform::entry_exists(read->bytes)) return;
  }
  (void)(*lock)->remove();
}

}  // namespace

PendingCopy PendingCopy::note(const std::optional<std::string>& notes_folder,
                              const std::string& staging) {
  if (!notes_folder || !platform::make_folders(*notes_folder)) return PendingCopy(std::nullopt);
  auto lock = platform::FileLock::create_locked(join_name(*notes_folder, note_name()));
  if (!lock) return PendingCopy(std::nullopt);
  if (!lock->write(staging)) {
    (void)lock->remove();
    return PendingCopy(std::nullopt);
  }
  return PendingCopy(std::move(*lock));
}

PendingCopy::~PendingCopy() {
  if (lock_) (void)lock_->remove();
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
