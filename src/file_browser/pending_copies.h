// Copies that moves across file systems make beside their destination under a hidden name are
// noted in the app's data folder while they run: what a killed move left there is removed by
// the next move or the next app start, as the upscaler's job folders are.
#pragma once

#include <optional>
#include <string>

#include "platform/file_lock.h"
#include "platform/fs_ops.h"

namespace mv {

class App;

class PendingCopy {
 public:
  // Notes `staging` (a copy_staging) as a copy in progress in `notes_folder`, made when
  // missing, with its path and its tie; where no note can be made the copy goes on unnoted.
  static PendingCopy note(const std::optional<std::string>& notes_folder,
                          const platform::CopyStaging& staging);
  PendingCopy(PendingCopy&&) noexcept = default;
  PendingCopy& operator=(PendingCopy&&) = delete;
  // Keeps the note for the cleanup of abandoned copies: the copy's folder went away before the
  // copy could be removed.
  void keep() { kept_ = true; }
  // Notes a source file taken from its name `name` to `hidden` (a platform::TakenNote), so that
  // the cleanup puts it back where its mover was killed while it was away; both empty: settled.
  void taking(const std::string& hidden, const std::string& name);
  // The note goes once the copy is gone (the copy itself is the mover's); it stays where the
  // copy is still there or was kept.
  ~PendingCopy();

 private:
  PendingCopy(std::optional<platform::FileLock> lock, std::string staging, std::size_t noted)
      : lock_(std::move(lock)), staging_(std::move(staging)), noted_(noted) {}
  std::optional<platform::FileLock> lock_;
  std::string staging_;
  std::size_t noted_;  // the length of the note of the copy alone
  bool kept_ = false;
};

// The notes' folder in the app's data folder.
std::optional<std::string> pending_copies_folder(App& app);

// Removes every noted copy whose mover is gone (its note unlocked), and puts back the source file
// it noted as taken, then the note. A note whose copy's or taken file's folder can't be reached
// (a USB stick not plugged in), or whose copy is still there, waits for a later run; one that
// doesn't name exactly one staging copy holding the note's tie is dropped, removing nothing; a
// staging folder left empty goes.
void remove_abandoned_copies(const std::optional<std::string>& notes_folder);

}  // namespace mv
