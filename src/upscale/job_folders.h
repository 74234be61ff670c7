// The upscaling jobs' folders of frames and temporary files (and the engine installation's folder),
// each marked as owned while its job runs: "<folder>.lock" beside it, made before the folder and
// locked for the job's life. A process killed mid-job leaves the lock unheld, so the next job (or
// installation) or app start removes the folder.
#pragma once

#include <string>

#include "core/result.h"
#include "platform/file_lock.h"

namespace mv {

class App;

class JobFolder {
 public:
  // Locks "<runtime_folder>/<name>.lock" (it must not exist yet); the folder itself is the
  // caller's to make.
  static Result<JobFolder> claim(const std::string& runtime_folder, const std::string& name);

  const std::string& path() const { return path_; }
  // Removes the folder with everything in it, then the lock; failures are left to the next
  // clean-up.
  void remove();

 private:
  JobFolder(std::string path, platform::FileLock lock)
      : path_(std::move(path)), lock_(std::move(lock)) {}
  std::string path_;
  platform::FileLock lock_;
};

// Whether a runtime folder entry is a job folder's name: "job-" or "image-job-" and digits.
bool is_job_folder_name(const std::string& name);
// Whether an entry of the data folder is an engine installation's folder: ".realesrgan-install-"
// and digits.
bool is_install_folder_name(const std::string& name);

// Removes every folder (and lock) in `parent` named as `is_name` says that no live holder holds.
void remove_unowned_folders(const std::string& parent, bool (*is_name)(const std::string&));
// Removes every job folder (and lock) in the runtime folder that no live job holds.
void remove_unowned_job_folders(const std::string& runtime_folder);
// The same for the app's runtime folder, and the installation folders beside it, when they exist;
// nothing is created.
void remove_unowned_upscale_jobs(App& app);

}  // namespace mv
