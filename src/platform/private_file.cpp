/*
 * Publishes small files complete and makes folders for the owner alone. A file is written and
 * synced under a temporary name in the target's folder, then linked or renamed into place,
 * depending on the mode. Both folder functions create missing levels the same way; one also
 * tightens the last folder.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/messages.h"
#include "platform/fs_ops.h"
#include "platform/process.h"
#include "platform/temp_names.h"

namespace mv::platform {

namespace {

// Removes the temporary name when it goes out of scope.
struct PrivateTempName {
  std::string path;
  // Runs after success too: a link leaves the temporary name as a second one to remove, while
  // after a rename it is already gone and the unlink just fails.
  ~PrivateTempName() { ::unlink(path.c_str()); }
};

}  // namespace

Result<bool> publish_private_file(const std::string& path, std::string_view bytes,
                                  PublishMode mode) {
  const std::filesystem::path target(path);
  PrivateTempName temp{
      unique_temp_path(target.parent_path(), target.stem().string(), "new",
                       target.extension().string().substr(target.has_extension() ? 1 : 0))
          .string()};
  {
    UniqueFd fd(
        ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return err(os_error_text(errno));
    if (auto written = write_all(fd.get(), bytes.data(), bytes.size()); !written) {
      return std::move(written).take_error();
    }
    // Synced before publishing, so the final name isn't given to content that a crash could still
    // lose.
    if (::fsync(fd.get()) != 0) return err(os_error_text(errno));
  }
  if (mode == PublishMode::IfAbsent) {
    // link refuses a name that is taken, so the check and the publishing are one step; rename
    // would replace the file.
    if (::link(temp.path.c_str(), path.c_str()) == 0) return true;
    if (errno == EEXIST) return false;
    return err(os_error_text(errno));
  }
  if (::rename(temp.path.c_str(), path.c_str()) != 0) return err(os_error_text(errno));
  return true;
}

Status make_private_folders(const std::string& path) {
  std::filesystem::path built;
  for (const auto& part : std::filesystem::path(path)) {
    built /= part;
    // EEXIST also comes for a plain file, hence the check after the loop that the path is a
    // folder.
    if (::mkdir(built.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return err(os_error_text(errno));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return err(os_error_text(ENOTDIR));
  return ok_status();
}

Status make_private_folder(const std::string& path) {
  if (auto made = make_private_folders(path); !made) return made;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return err(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err(os_error_text(errno));
  // Works on the opened folder, so the mode checked and the mode changed belong to the same one.
  // Owner bits are kept, not added: 0755 becomes 0700, 0550 becomes 0500.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), st.st_mode & 0700) != 0) {
    return err(os_error_text(errno));
  }
  return ok_status();
}

bool entry_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace mv::platform
