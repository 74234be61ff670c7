// Copies that moves across file systems make beside their destination under a hidden name are
// noted in the app's data folder while they run: what a killed move left there is removed by
// the next move or the next app start, as the upscaler's job folders are.
#pragma once

#include <optional>
#include <string>

#include "platform/file_lock.h"

namespace mv {

class App;

class PendingCopy {
 public:
  // Notes `staging` (a copy_staging_path) as a copy in progress in `notes_folder`, made when
  // missing; where no note can be made the copy goes on unnoted.
  static PendingCopy note(const std::optional<std::string>& notes_folder,
                          const std::string& staging);
  PendingCopy(PendingCopy&&) noexcept = default;
  PendingCopy& operator=(PendingCopy&&) = delete;
  // The note goes; the copy itself is the mover's.
  ~PendingCopy();

 private:
  explicit PendingCopy(std::optional<platform::FileLock> lock) : lock_(std::move(lock)) {}
  std::optional<platform::FileLock> lock_;
};

// The notes' folder in the app's data folder.
std::optional<std::string> pending_copies_folder(App& app);

// Removes every noted copy whose mover is gone (its note unlocked), then the note. A note whose
// copy's folder can't be reached (a USB stick not plugged in) waits for a later run; one that
// doesn't name exactly one staging copy is dropped, removing nothing.
void remove_abandoned_copies(const std::optional<std::string>& notes_folder);

}  // namespace mv
