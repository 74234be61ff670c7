// Replacing a user's file only once its new contents are complete: they go to a temporary
// beside the file, and only a finished, checked temporary is moved over it. A failed, cancelled
// or killed writer leaves the old file as it was and nothing under a real name.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace mv::platform {

// What a write in place answers where the file system can't reserve room for the new bytes.
inline constexpr const char* kCannotReserveText =
    "The file system can't reserve room for the new contents; the file was left as it was";
// What a commit answers for a temporary the writer left empty.
inline constexpr const char* kEmptyResultText = "The new file is empty";

// The file a replacement of `path` goes to: links resolved, a dangling link followed to the
// file it names. An existing target must be a regular file this process may write: it is
// opened for writing (never cut, never waited on) and closed, so a read-only file answers the
// system's "Permission denied" although the folder would allow a rename over it.
Result<std::string> replacement_target(const std::string& path);

// Moves the finished temporary `temp` (in the folder of `target`, a replacement_target) over
// `target`: the old file's mode and owner are kept and the data synced before the rename. A
// target with several hard links, or one whose owner can't be given to the temporary, is
// written over in place as overwrite_in_place does; the temporary stays the caller's to
// remove. A target that is missing is created and never replaces one that appears meanwhile,
// by a rename that replaces nothing where the file system makes no hard links.
Status move_into_place(const std::string& temp, const std::string& target);

// Writes `bytes` over the existing file `target` without cutting it first: the new length is
// reserved, the old bytes overwritten from the start, and the file cut to the new length only
// after the write succeeded. A reservation that fails leaves the file at its old length. A file
// system that can't reserve answers kCannotReserveText.
Status overwrite_in_place(const std::string& target, std::string_view bytes);

// A hidden, empty temporary in the target's folder whose name ends in the target's extension
// (a writer that picks its format from the name then writes the right one). It is removed
// when this is dropped without a commit, and by remove_pending_replacements.
class ReplacementFile {
 public:
  // Checks the target as replacement_target does before creating the temporary.
  static Result<ReplacementFile> create(const std::string& path);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ~ReplacementFile();

  const std::string& temp_path() const { return temp_; }
  const std::string& target() const { return target_; }

  // Whether the writer put anything in the temporary.
  bool holds_data() const;

  // Moves the temporary into place (see move_into_place); an empty one is refused with
  // kEmptyResultText. The temporary is gone afterwards either way.
  Status commit();

 private:
  ReplacementFile(std::string temp, std::string target)
      : temp_(std::move(temp)), target_(std::move(target)) {}
  std::string temp_, target_;
};

// Removes every temporary not yet moved into place; for the process's own exit, where no
// writer thread unwinds.
void remove_pending_replacements();

}  // namespace mv::platform
