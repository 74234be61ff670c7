// A file's new contents beneath a SafeFolder, written beside its name and put in its place only
// once they are complete: a failure, a full disk or a kill leaves the file that had the name (or
// no file) and nothing partial under it. Nothing below the folder is ever followed through a link.
#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/result.h"
#include "platform/fs_ops.h"
#include "platform/process.h"

namespace mv::platform {

// Removes the hidden temporaries that replacements killed in a folder left there: those whose
// process has ended and whose lock no one holds (a writer holds it while the temporary lives).
// Each folder is looked through once per sweep.
class TemporarySweep {
 public:
  void look_through(int folder);

 private:
  std::set<std::pair<dev_t, ino_t>> done_;
};

class EntryReplacement {
 public:
  // Refuses what SafeFolder::create_file refuses at `relative` (a link, a pipe, a folder, another
  // special file, a file this process may not write; its parent folder must exist), then makes
  // the temporary in the same folder: unnamed where the file system has such files, else hidden
  // (".miravane-save-<pid>-<n>.part"), which a kill leaves behind. `sweep` then looks through
  // the folder first.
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
  EntryReplacement(UniqueFd folder, std::string name, std::optional<mode_t> old_mode)
      : folder_(std::move(folder)), name_(std::move(name)), old_mode_(old_mode) {}
  Status make_temporary();
  Status name_hidden();

  UniqueFd folder_, temp_;
  std::string name_;
  std::string hidden_;  // the temporary's name; empty while it has none
  std::optional<mode_t> old_mode_;
};

}  // namespace mv::platform
