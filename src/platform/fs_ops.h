// File-system primitives for the browser's file operations: identity and canonical paths,
// rename with the cross-device case told apart, copies that keep metadata, removal and walks
// that never follow links, and creation beneath a folder that never follows a link in it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace mv::platform {

// Error texts below are os_error_text() forms ("... (os error N)").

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

// Renames without ever replacing what is at `to`: in one step where the file system can, else
// (exFAT, FAT, many FUSE and SMB mounts) after a check that finds nothing there. Answers 0 or
// the errno (EEXIST for a target in the way).
int rename_no_replace(const std::string& from, const std::string& to);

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

// Where a copy to `to` is made until it is complete: a hidden name beside it
// (".miravane-copy-<pid>-<n>-<random>"), unique within and across processes.
std::string copy_staging_path(const std::string& to);
// Whether a folder entry's name is such a staging name.
bool is_copy_staging_name(const std::string& name);

// Copies one regular file's content (never through a link) into the new file `staging` (a
// copy_staging_path of `to`), then its extended attributes, owner and group where allowed,
// permission bits and times, flushes it to disk, and only then gives it the name `to`, never
// replacing an entry there. Anything but a regular file is refused without waiting on it; a
// failed copy removes what it made.
Status copy_file_with_metadata(const std::string& from, const std::string& to,
                               const std::string& staging);
Status copy_file_with_metadata(const std::string& from, const std::string& to);
// Makes the new link `to` with the link `from`'s target text (a relative one may then dangle).
Status copy_link(const std::string& from, const std::string& to);

struct TreeCopyError {
  enum class Step { CreateFolder, ReadFolder, CopyFile, LinkNotCarried } step;
  // The system's text; for LinkNotCarried, the link's path below the copied folder.
  std::string text;
};
// Copies the folder `from` (not through a link) into the new folder `staging` (a
// copy_staging_path of `to`), which gets the name `to` only once the copy is complete and on
// disk, never replacing an entry there. Links are copied as links; where the target file system
// makes none (exFAT, FAT), a link that leads to a regular file inside `from` is copied as that
// file (its path below `from` added to `links_as_files`), and any other link refuses the copy
// (LinkNotCarried). A pipe, socket or device anywhere below refuses the copy before anything is
// made. Stops at the first failure and then removes everything it made.
std::optional<TreeCopyError> copy_tree(const std::string& from, const std::string& to,
                                       const std::string& staging,
                                       std::vector<std::string>* links_as_files = nullptr);
std::optional<TreeCopyError> copy_tree(const std::string& from, const std::string& to);

// Removes the entry itself: a link as a link, a folder with everything in it (links inside are
// removed as links). Stops at the first failure. Trees of any depth hold a bounded number of
// descriptors here and in the size walk below.
Status remove_tree(const std::string& path);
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

 private:
  explicit SafeFolder(UniqueFd fd) : fd_(std::move(fd)) {}
  Result<UniqueFd> walk(const std::string& relative, bool create, std::string* last) const;
  UniqueFd fd_;
};

// Writes all bytes, retrying on short writes and interruptions.
Status write_all(int fd, const void* data, std::size_t size);

}  // namespace mv::platform
