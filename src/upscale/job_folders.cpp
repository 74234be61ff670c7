/*
 * Keeps the folders of upscaling jobs and engine installations apart from abandoned ones by means
 * of a lock file beside the folder. A claim creates and holds the lock, and the JobFolder it
 * returns deletes the folder and then the lock. The sweeps list a parent folder, turn entries back
 * into folder names, and delete the matches that no one holds.
 */
#include "upscale/job_folders.h"

#include <utility>

#include "core/app.h"
#include "core/path_parts.h"
#include "platform/folder_listing.h"
#include "platform/fs_ops.h"
#include "upscale/engine_install.h"

namespace mv {

namespace {

constexpr std::string_view kLockSuffix = ".lock";

// At least one digit must follow the prefix: "job-12" passes, while "job-" and "job-12a" don't, so
// a sweep leaves those alone.
bool has_digits_after(const std::string& name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  return name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

std::string lock_path_of(const std::string& folder) {
  return folder + std::string(kLockSuffix);
}

// Removes the job folder when its lock is free (or gone), then the lock.
void remove_if_unowned(const std::string& folder) {
  // A failed call doesn't stop the removal; a call that succeeds without yielding a lock does.
  auto lock = platform::FileLock::try_lock(lock_path_of(folder));
  if (lock && !*lock) return;  // a live job holds it
  (void)platform::remove_tree(folder);
  if (lock) (void)(*lock)->remove();
}

}  // namespace

Result<JobFolder> JobFolder::claim(const std::string& runtime_folder, const std::string& name) {
  std::string path = join_name(runtime_folder, name);
  auto lock = platform::FileLock::create_locked(lock_path_of(path));
  if (!lock) return std::move(lock).take_error();
  return JobFolder(std::move(path), std::move(*lock));
}

void JobFolder::remove() {
  // The folder goes first: while any of it is left, the lock still names it as owned.
  (void)platform::remove_tree(path_);
  // The disk is asked because the result of the removal is dropped; a folder that survives keeps
  // its lock file.
  if (platform::kind_following_links(path_) == platform::FileKind::Missing) (void)lock_.remove();
}

bool is_job_folder_name(const std::string& name) {
  return has_digits_after(name, "job-") || has_digits_after(name, "image-job-");
}

bool is_install_folder_name(const std::string& name) {
  return has_digits_after(name, UPSCALE_INSTALL_FOLDER_PREFIX);
}

void remove_unowned_folders(const std::string& parent, bool (*is_name)(const std::string&)) {
  auto folder = platform::OpenFolder::open(parent);
  if (!folder) return;
  for (const auto& entry : folder->names()) {
    std::string name = entry.name;
    // A lock left without its folder counts like the folder it marked.
    if (name.size() > kLockSuffix.size() &&
        name.compare(name.size() - kLockSuffix.size(), kLockSuffix.size(), kLockSuffix) == 0) {
      name.resize(name.size() - kLockSuffix.size());
    }
    if (is_name(name)) remove_if_unowned(join_name(parent, name));
  }
}

void remove_unowned_job_folders(const std::string& runtime_folder) {
  remove_unowned_folders(runtime_folder, is_job_folder_name);
}

void remove_unowned_upscale_jobs(App& app) {
  auto data = app.app_data_dir();
  if (!data) return;
  remove_unowned_folders(*data, is_install_folder_name);
  const std::string runtime = upscale_runtime_folder_in(*data);
  if (platform::kind_following_links(runtime) != platform::FileKind::Folder) return;
  remove_unowned_job_folders(runtime);
}

}  // namespace mv
