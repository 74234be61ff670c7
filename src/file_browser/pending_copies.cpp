#include "file_browser/pending_copies.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/path_parts.h"
#include "platform/file_io.h"
#include "platform/folder_listing.h"
#include "platform/fs_ops.h"
#include "platform/private_file.h"

namespace mv {

namespace {

constexpr std::uint64_t kNoteLimit = 16384;  // three paths and a tie

std::string note_name() {
  static std::atomic<unsigned long> counter{0};
  return std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".copy";
}

// The names of an absolute path, none when it isn't one or holds a NUL (which would end the path
// early), a "." or a ".." (which would name another folder).
std::optional<std::vector<std::string_view>> plain_names(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<std::string_view> names;
  for (std::size_t start = 1; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    names.push_back(path.substr(start, end - start));
    if (names.back() == "." || names.back() == "..") return std::nullopt;
    start = end + 1;
  }
  return names;
}

// The folder a staging copy was made in is not there (a USB stick unplugged, a network folder
// not mounted): its note waits until it is.
bool folder_unreachable(const std::string& staging) {
  const auto folder = path_parent(staging);
  return !folder || platform::kind_following_links(*folder) != platform::FileKind::Folder;
}

// A note: the staging path; on a line of its own the tie its copy holds; then, while a source file
// is away from its name, a line with the file's hidden path and its path, each ended by a NUL.
struct Note {
  std::string staging, tie, hidden, name;
};

Note parse_note(const std::string& bytes) {
  Note note;
  const auto end = bytes.find('\n');
  if (end == std::string::npos) return note;
  note.staging = bytes.substr(0, end);
  const auto tie_end = bytes.find('\n', end + 1);
  note.tie =
      bytes.substr(end + 1, tie_end == std::string::npos ? std::string::npos : tie_end - end - 1);
  if (tie_end == std::string::npos) return note;
  const auto hidden_end = bytes.find('\0', tie_end + 1);
  const auto name_end =
      hidden_end == std::string::npos ? std::string::npos : bytes.find('\0', hidden_end + 1);
  if (name_end == std::string::npos) return note;
  note.hidden = bytes.substr(tie_end + 1, hidden_end - tie_end - 1);
  note.name = bytes.substr(hidden_end + 1, name_end - hidden_end - 1);
  return note;
}

// Only a taken file is ever renamed through a note, and only to a name beside it.
bool names_a_taken_file(const Note& note) {
  const auto hidden = plain_names(note.hidden);
  const auto name = plain_names(note.name);
  if (!hidden || !name || hidden->size() != name->size() || name->back().empty()) return false;
  if (!platform::is_taken_name(std::string(hidden->back()))) return false;
  return std::equal(hidden->begin(), hidden->end() - 1, name->begin());
}

void remove_if_abandoned(const std::string& note_path) {
  auto lock = platform::FileLock::try_lock(note_path);
  if (!lock || !*lock) return;  // a live move holds it, or it is no note
  auto read = platform::read_file_limited(note_path, kNoteLimit);
  const Note note = read && !read->too_large ? parse_note(read->bytes) : Note{};
  if (names_a_taken_file(note)) {
    if (folder_unreachable(note.hidden)) return;
    if (!platform::put_back_taken(note.hidden, note.name)) return;
  }
  const auto staging = plain_names(note.staging);
  if (staging && platform::is_copy_staging_name(std::string(staging->back()))) {
    if (folder_unreachable(note.staging)) return;
    const auto removed = platform::remove_staging(note.staging, note.tie);
    // Kept for the next try when the copy is still there.
    if (!removed && platform::entry_exists(note.staging)) return;
  }
  (void)(*lock)->remove();
}

// A path by its folder's resolved path, so that its note always passes the checks above.
std::string noted_path(const std::string& path) {
  const auto folder = path_parent(path);
  const auto resolved =
      folder ? platform::canonical_path(folder->empty() ? "." : *folder) : std::nullopt;
  if (!resolved) return path;
  return join_name(*resolved, path.substr(path.rfind('/') + 1));
}

}  // namespace

PendingCopy PendingCopy::note(const std::optional<std::string>& notes_folder,
                              const platform::CopyStaging& staging) {
  if (!notes_folder || !platform::make_folders(*notes_folder)) {
    return PendingCopy(std::nullopt, staging.path, 0);
  }
  auto lock = platform::FileLock::create_locked(join_name(*notes_folder, note_name()));
  if (!lock) return PendingCopy(std::nullopt, staging.path, 0);
  const std::string text = noted_path(staging.path) + "\n" + staging.tie;
  if (!lock->write(text)) {
    (void)lock->remove();
    return PendingCopy(std::nullopt, staging.path, 0);
  }
  return PendingCopy(std::move(*lock), staging.path, text.size());
}

void PendingCopy::taking(const std::string& hidden, const std::string& name) {
  if (!lock_) return;
  std::string away;
  if (!hidden.empty()) {
    away =
        "\n" + noted_path(hidden) + std::string(1, '\0') + noted_path(name) + std::string(1, '\0');
  }
  (void)lock_->rewrite_from(noted_, away);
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
