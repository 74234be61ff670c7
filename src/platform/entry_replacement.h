// A file's new contents beneath a SafeFolder, written beside its name and put in its place only
// once they are complete: a failure, a full disk or a kill leaves the file that had the name (or
// no file) and nothing partial under it. Nothing below the folder is ever followed through a link.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/result.h"
#include "platform/file_lock.h"
#include "platform/fs_ops.h"
#include "platform/process.h"

namespace mv::platform {

// Removes the hidden temporaries that replacements killed in a folder left there, and only those:
// each one a replacement names is noted first in the folder `notes` (a file holding its path and,
// once they are known, its folder's and its own device and inode numbers and its inode's
// generation where the file system keeps one, locked while its writer lives, gone with the
// temporary), and a sweep removes a temporary only where a note names it in
// that folder, it is still the noted file, no one holds the note's lock nor the temporary's (a
// writer holds both while the temporary lives) and the process its name holds has ended. A file
// of that name that isn't the noted one (the learner's own, or one given the name once the
// temporary was gone) stays, and so does a temporary whose note can't tell it (its writer killed
// between making it and noting its numbers, where the file system has no unnamed files). Without
// a notes folder nothing is noted, and so nothing removed. Each folder is looked through once per
// sweep.
class TemporarySweep {
 public:
  explicit TemporarySweep(std::optional<std::string> notes = std::nullopt)
      : notes_(std::move(notes)) {}
  void look_through(int folder);
  // A locked note of the temporary `name` about to be made in the open folder `folder`; none
  // where there are no notes or none can be made (the temporary then goes unnoted).
  std::optional<FileLock> note(int folder, const std::string& name) const;
  // Adds to such a note the numbers of the open folder `folder` and of the open `temporary` it
  // names, which tell it from any other file given that name.
  static void identify(FileLock& note, int folder, int temporary);

 private:
  std::optional<std::string> notes_;
  std::set<std::pair<dev_t, ino_t>> done_;
};

class EntryReplacement {
 public:
  // Refuses what SafeFolder::create_file refuses at `relative` (a link, a pipe, a folder, another
  // special file, a file this process may not write; its parent folder must exist), then makes
  // the temporary in the same folder: unnamed where the file system has such files, else hidden
  // (".miravane-save-<pid>-<n>.part"), which a kill leaves behind. `sweep` then looks through
  // the folder first, and notes each hidden name before it is made.
  static Result<EntryReplacement> begin(const SafeFolder& root, const std::string& relative,
                                        TemporarySweep* sweep = nullptr);

  EntryReplacement(EntryReplacement&& other) noexcept;
  EntryReplacement& operator=(EntryReplacement&&) = delete;
  ~EntryReplacement();

  // Where the new contents are written.
  int fd() const { return temp_.get(); }
  // Whether a file had the name when this began.
  bool replaces() const { return old_mode_.has_value(); }

  // Gives the finished contents the old file's permission bits, syncs them and puts them under
  // the name, over whatever is there then (a link is replaced, never followed).
  Status commit();

 private:
  EntryReplacement(UniqueFd folder, std::string name, std::optional<mode_t> old_mode,
                   const TemporarySweep* sweep)
      : folder_(std::move(folder)), name_(std::move(name)), old_mode_(old_mode), sweep_(sweep) {}
  Status make_temporary();
  Status name_hidden();
  // Claims a fresh hidden name, noted first; `make` creates something under it and answers errno
  // (0 on success, EEXIST to try another name): the open temporary itself where `made`, else a
  // new file it opens as the temporary.
  Status claim_hidden_name(const std::function<int(const std::string&)>& make, bool made);
  // The hidden name is gone (put in place or removed): so goes its note.
  void drop_hidden();

  UniqueFd folder_, temp_;
  std::string name_;
  std::string hidden_;  // the temporary's name; empty while it has none
  std::optional<mode_t> old_mode_;
  const TemporarySweep* sweep_;
  std::optional<FileLock> note_;  // the hidden name's note
};

}  // namespace mv::platform
