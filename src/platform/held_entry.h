// An entry a file operation acts on, opened once: the folder that holds it, resolved once, and the
// entry itself, never through a link (a trailing "/" still names the link itself). What is judged
// about it and what is done to it go through these descriptors, so that a name swapped or a link
// in the path re-pointed meanwhile changes nothing that was judged.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include "core/messages.h"
#include "core/result.h"
#include "platform/fs_ops.h"
#include "platform/process.h"

namespace mv::platform {

// Why an act by name was refused: its name no longer names what was opened.
inline constexpr Msg kEntryReplaced{"it was replaced or moved while it was being worked on",
                                    "処理中に置き換えられたか移動されました"};

// For a `to_dir` below: `to` is a path.
inline constexpr int kToPath = AT_FDCWD;

class HeldEntry {
 public:
  // Opens the entry `path` names; "/" is held as itself. A path whose last part is "." or ".."
  // is refused (EINVAL): it names a folder by one of its own entries.
  static Result<HeldEntry> open(const std::string& path);

  // The folder that holds it (open for *at calls only), and its name there.
  int folder() const { return folder_.get(); }
  const std::string& name() const { return name_; }
  // The entry itself (open for *at calls, fstat and fstatfs only).
  int fd() const { return entry_.get(); }
  // Its own metadata, as opened; for a mount's root, as the system held it (its file system is
  // not asked: a stopped driver or a lost network server would never answer).
  const struct stat& info() const { return info_; }
  FileId id() const { return FileId{info_.st_dev, info_.st_ino}; }
  bool is_folder() const { return S_ISDIR(info_.st_mode); }
  bool is_link() const { return S_ISLNK(info_.st_mode); }
  // Whether the system marks it as the root of a mount (a drive or a folder mounted there), read
  // without asking its file system, which may not answer; none where the system can't tell.
  std::optional<bool> mount_root() const { return mount_root_; }
  // The path as it was given, without trailing "/", for messages and notes.
  const std::string& path() const { return path_; }

  // The held folder opened again for reading its listing.
  UniqueFd open_listing() const;
  // Where the system finds what was opened now: absolute, links resolved; none where it can't
  // tell.
  std::optional<std::string> resolved_path() const;
  // Ok while its name in its folder still names what was opened; refused (kEntryReplaced)
  // otherwise. Checked right before every act that can only go by name.
  Status still_named() const;

 private:
  HeldEntry() = default;
  UniqueFd folder_, entry_;
  std::string name_, path_;
  struct stat info_ {};
  std::optional<bool> mount_root_;
};

// Runs right before an act by name checks that its name still names what was opened: in test
// builds, the hook a test set (to swap the name there); in others, nothing.
void before_named_act();
// Sets that hook (empty: none); builds without the test hooks never run it.
void set_before_named_act(std::function<void()> hook);
// Runs once that check passed, right before the act: in test builds, the hook a test set (to swap
// the name where only a look after the act can tell); in others, nothing.
void after_name_checked();
void set_after_name_checked(std::function<void()> hook);

// Removes the held non-folder entry (a link as a link), while its name still names it.
Status remove_held_file(const HeldEntry& entry);

// Renames the held entry to `to` (a name in the open folder `to_dir`, or a path with AT_FDCWD),
// never replacing an entry there, while its name still names it. Where `to` doesn't hold the held
// entry afterwards (another entry was traded in for its name between the check and the rename,
// which then moved that one), that entry goes back under the name and the rename is refused
// (kEntryReplaced).
std::optional<RenameError> rename_held(const HeldEntry& entry, int to_dir, const std::string& to);

// Renames the held entry within its folder to `to`, a name that differs only in case. Where the
// file system ignores case, `to` already finds the entry itself: it is renamed all the same unless
// the folder lists another entry under exactly that name (then EEXIST). Checked afterwards as
// rename_held is.
std::optional<RenameError> rename_held_changing_case(const HeldEntry& entry, const std::string& to);

}  // namespace mv::platform
