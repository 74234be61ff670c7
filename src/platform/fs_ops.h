// File-system primitives for the browser's file operations: identity and canonical paths,
// rename with the cross-device case told apart, copies that keep metadata, removal and walks
// that never follow links, and creation beneath a folder that never follows a link in it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/messages.h"
#include "core/result.h"
#include "platform/process.h"

namespace mv::platform {

// Error texts below are os_error_text() forms ("... (os error N)").

class HeldEntry;

// A removal met a folder on another device (a mounted drive, or a folder mounted there) and left
// it whole.
inline constexpr Msg kLeftOnOtherDevice{
    "\"{}\" is where a drive or folder is mounted; it was left as it was, with everything in it",
    "「{}」にはドライブかフォルダがマウントされているため、中身ごとそのまま残しました"};

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

enum class FileKind { Missing, Folder, Regular, Other };

// The kind with links followed; a dangling link is Missing.
FileKind kind_following_links(const std::string& path);
// The item's identity with links followed, when it exists.
std::optional<FileId> file_identity(const std::string& path);
// Absolute, links resolved, "." and ".." removed; none when it can't be resolved.
std::optional<std::string> canonical_path(const std::string& path);

// One new folder (mode 0777 less the umask); missing parents are not made.
Status make_folder(const std::string& path);
// The folder and every missing level; an existing folder (links followed) is fine.
Status make_folders(const std::string& path);

// Whether a new file can be made in the folder: an unnamed one is made and dropped (a named,
// removed one where the file system has no unnamed files), so nothing is ever left there.
Status check_folder_writable(const std::string& folder);

// Renames without ever replacing what is at `to`: in one step where the file system can, by a
// hard link and an unlink of the old name where it only makes links, else (folders; exFAT, FAT,
// many FUSE and SMB mounts) after a check that finds nothing there. Answers 0 or the errno
// (EEXIST for a target in the way).
int rename_no_replace(const std::string& from, const std::string& to);
int rename_no_replace_at(int from_dir, const char* from, int to_dir, const char* to);

// Trades the two entries' names in one step (RENAME_EXCHANGE). Answers 0 or the errno (EINVAL
// where the file system can't).
int exchange_paths(const std::string& a, const std::string& b);

// Renames without replacing an existing target (EEXIST instead).
struct RenameError {
  bool cross_device = false;  // EXDEV: source and target lie on different file systems
  std::string text;
};
std::optional<RenameError> rename_path(const std::string& from, const std::string& to);

// Whether the entry itself is a symbolic link.
bool is_link(const std::string& path);

// Where a copy to `to` is made until it is complete: a new hidden folder beside it
// (".miravane-copy-<pid>-<n>-<random>", unique within and across processes) that holds the copy
// under its own name and a tie: a file named as the folder, holding `tie`, a random text that the
// copy's note holds too, so that nothing but this copy is ever removed through the note.
struct CopyStaging {
  std::string path;
  std::string tie;
};
CopyStaging copy_staging(const std::string& to);
// Whether a folder entry's name is such a staging name.
bool is_copy_staging_name(const std::string& name);
// Removes the staging folder `path` with everything in it, when it holds the tie `tie`; one that
// doesn't is left as it is (ok). Fails when the folder can't be reached or removed.
Status remove_staging(const std::string& path, const std::string& tie);

// Whether a folder entry's name is the hidden name of a source file taken from its name during
// a move (see TakenNote).
bool is_taken_name(const std::string& name);
// Puts the taken file `hidden` back under `name` beside it, after a mover was killed while it
// was away. Where a newer file took the name meanwhile it stays hidden; a file that is no longer
// there is fine.
Status put_back_taken(const std::string& hidden, const std::string& name);

// Errors of a file system that makes no links of the kind asked for, symbolic or hard (exFAT,
// FAT, many FUSE and SMB mounts; EMLINK where a file may have only one name).
bool makes_no_links(int code);

// The characters of `name` that FAT-family file systems (a USB stick's exFAT) refuse, each
// once, as a message lists them (control characters by their code); empty when none.
std::string characters_sticks_refuse(std::string_view name);

// Copies the open file `from`'s extended attributes (access-control lists among them) to the
// open file `to`, passing over those the target can't hold or this process may not set.
Status copy_extended_attributes(int from, int to);

// An entry as a copy took it (its own metadata: a link is not followed), to tell whether it
// changed since: rewritten, replaced, touched, or its mode or attributes changed.
struct EntryStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  off_t size = 0;
  struct timespec mtime {};
  struct timespec ctime {};
};

// A name the destination's file system can't hold.
struct NameRefusal {
  enum class Rule {
    Characters,  // `detail` lists the characters it refuses
    NotText,     // not valid UTF-8, which the destination stores names as
    Case,        // `entry` and `detail` differ only in case where the destination ignores it
  } rule;
  std::string entry;  // a path below the copied folder; the item's own name for the item
  std::string detail;
};

// Why a copy was refused or failed. What the destination's file system can't hold is found
// before any byte is copied, except where only the copy itself can tell.
struct CopyError {
  enum class Step {
    MakeFolder,      // a folder of the copy couldn't be made
    ReadFolder,      // a folder of the source couldn't be read
    CopyFile,        // a file couldn't be copied
    TargetTaken,     // an entry already has the copy's name
    Name,            // the complete copy couldn't be given its name
    TargetGone,      // the destination folder went away during the copy (a drive removed)
    ReadOnly,        // the destination takes no new entries: a read-only file system
    NotPermitted,    // the destination takes no new entries: no permission
    NamesNotHeld,    // `names`: every name below the item (and its own) the destination can't hold
    LinkNotHeld,     // the item is a link and the destination makes none
    LinkNotCarried,  // `entry` is a link leading out of the folder or to no file, and the
                     // destination makes no links
    Changed,         // the file changed while it was copied
    IntoItself,      // the copy met its own staging folder: the destination lies in the source
  } step;
  std::string text;   // the system's text
  std::string entry;  // a path below the copied folder; the item's own name for the item
  std::vector<NameRefusal> names;
};

// What a copy took from its source, so that only that is removed afterwards.
struct CopiedEntries {
  EntryStamp root;  // the copied folder, file or link
  // Below a copied folder, by path: each folder as copied, each file and link as it was
  // throughout its copy (a file that changed meanwhile is left out, and so is its copy).
  std::unordered_map<std::string, EntryStamp> below;
  // Links the destination can't hold, copied as the files they lead to (paths below the folder).
  std::vector<std::string> links_as_files;
  FileId made;    // the copy, under its new name
  UniqueFd copy;  // the copy, open for reading (a file or a folder; none for a link)
  // False where the source's file system may number a file anew once the kernel forgets it
  // (FUSE): its entries are then told apart without their inode numbers.
  bool inode_numbers_kept = true;
  // False where the source's file system keeps no change time of its own (FUSE, FAT, exFAT):
  // a rewrite of the same length whose date was put back looks unchanged there, so its files
  // are compared with their copies by content before they are removed.
  bool times_tell = true;
};

// Copies the held regular file, or the held link as a link, into the new staging
// folder `staging` (a copy_staging of `to`) under the last name of `to`, so a name the
// destination can't hold is refused before any byte is copied; then the file's extended
// attributes, owner and group where allowed, permission bits and times; flushes it; names it `to`,
// never replacing an entry there; and removes the staging folder. A file that changes while it
// is copied refuses the copy (Changed). Anything else is refused without waiting on it. A failed
// copy removes what it made.
std::optional<CopyError> copy_entry(const HeldEntry& from, const std::string& to,
                                    const CopyStaging& staging, CopiedEntries& copied);

// Copies the held folder `from` into the new staging folder `staging` (a
// copy_staging of `to`); the copy gets the name `to` only once it is complete and on disk,
// never replacing an entry there. Links are copied as links; where the destination makes none
// (exFAT, FAT), a link that leads to a regular file inside `from` (by its path as given or
// resolved) is copied as that file (in links_as_files), and any other link refuses the copy. A
// pipe, socket or device anywhere below, names the destination can't hold (all of them are
// named) and two names in a folder that differ only in case where the destination ignores case
// refuse the copy before any byte is copied. A file that changes while it is copied is left
// out, and so is a folder on another device (a mounted drive), with everything in it. A copy
// that meets its own staging folder (the destination lies in `from`, reached through a second
// mount of its drive) is refused there (IntoItself), never copying what it made into itself.
// Stops at the first failure and then removes everything it made.
std::optional<CopyError> copy_tree(const HeldEntry& from, const std::string& to,
                                   const CopyStaging& staging, CopiedEntries& copied);

// Where times can't tell a rewrite, a source file is taken from its name (to a hidden name
// beside it) before it is compared with its copy, so that a save landing meanwhile makes a new
// file under its name; this is told the hidden path and the name while the file is away, and
// (both empty) once it is settled. A file that can't be put back stays noted.
using TakenNote = std::function<void(const std::string& hidden, const std::string& name)>;

// Removes from the copied folder `from` only what the copy took and is unchanged since, never
// entering a folder on another device (nor starting in one: kLeftOnOtherDevice); each folder once
// nothing is left in it, `from` last and only while its name still names it. A file that changed
// since its copy stays, and its copy goes from the destination, so that only the source holds it.
// Answers the paths below `from` that stay (added or changed since they were copied, also while
// this runs; a folder that is not the copied one as a whole; a changed file under its hidden name
// where a newer one took its name meanwhile), in order.
Result<std::vector<std::string>> remove_copied(const HeldEntry& from, const CopiedEntries& copied,
                                               const TakenNote& note = {});

// What the removal of a moved file's source did.
struct SourceRemoval {
  // False: the file changed since its copy and stays where it was, the only one that holds it.
  bool moved = false;
  // Names in its folder of what stays there: a newer file saved under its name meanwhile, and the
  // taken file under its hidden name where it changed and that newer file keeps the name.
  std::vector<std::string> left;
};
// Removes the held file or link `path`, copied, when it is unchanged since (`copied.root`, and by
// content where times can't tell).
Result<SourceRemoval> remove_if_unchanged(const HeldEntry& path, const CopiedEntries& copied,
                                          const TakenNote& note = {});
// Removes the file or link `path` while it is still the copy made (`copied.made`).
void remove_copy(const std::string& path, CopiedEntries& copied);

// Removes the entry itself: a link as a link, a folder with everything in it (links inside are
// removed as links). Stops at the first failure, and refuses (kLeftOnOtherDevice) where it meets
// a folder on another device, which it leaves whole. Trees of any depth hold a bounded number of
// descriptors here and in the size walk below.
Status remove_tree(const std::string& path);
// Removes the held folder with everything in it, never through a link and never into a folder on
// another device (as `rm --one-file-system`): such a folder is left whole, and so are the folders
// holding it, the held one among them. Answers the paths below the held folder of those left
// whole, in order. The held folder goes last, by its name, while that still names it. A held
// folder on another device than its own folder is refused (kLeftOnOtherDevice) untouched.
Result<std::vector<std::string>> remove_held_folder(const HeldEntry& entry);
// Removes one non-folder entry (a link as a link).
Status remove_file(const std::string& path);

struct WalkError {
  enum class Step { ReadFolder, ReadInfo } step;
  std::string text;
};
// Adds the logical sizes of the regular files below `folder` to `total` (saturating); links
// are neither followed nor counted, other kinds are skipped.
std::optional<WalkError> add_folder_sizes(const std::string& folder, std::uint64_t& total);

// A folder opened without following a link, in which relative paths are created without ever
// following a link that is already there.
class SafeFolder {
 public:
  static Result<SafeFolder> open(const std::string& path);

  // Creates every missing folder of `relative` ("." and ".." resolved step by step; the walk
  // never rises above this folder).
  Status make_folders(const std::string& relative) const;
  // Creates or truncates the regular file `relative` for writing (mode 0666 less the umask);
  // its parent folder must exist. A link or a special file there is refused.
  Result<UniqueFd> create_file(const std::string& relative) const;
  // The open folder that holds `relative` (which must exist), and the last name of `relative`.
  Result<UniqueFd> open_parent(const std::string& relative, std::string& name) const;

 private:
  explicit SafeFolder(UniqueFd fd) : fd_(std::move(fd)) {}
  Result<UniqueFd> walk(const std::string& relative, bool create, std::string* last) const;
  UniqueFd fd_;
};

// Writes all bytes, retrying on short writes and interruptions.
Status write_all(int fd, const void* data, std::size_t size);

}  // namespace mv::platform
