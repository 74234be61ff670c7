/*
 * Sets up a folder closed to other users and writes files into it. The caller gets the path from
 * private_temp_folder and passes it to write_private_file, which opens it again by path. Both work
 * through descriptors, so a check and the step after it concern the same object. No state is kept
 * between calls, and a failed system call ends the work with an error result.
 */
#include "platform/temp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "core/messages.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace mv::platform {

namespace {

constexpr const char* kFolderName = "miravane";

Result<std::string> temp_base() {
  // An unset, empty or relative value falls through to the cache folder.
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') {
    return std::string(run);
  }
  return app_cache_dir();
}

}  // namespace

Result<std::string> private_temp_folder() {
  auto base = temp_base();
  if (!base) return base;
  std::error_code ec;
  std::filesystem::create_directories(*base, ec);
  if (ec) return err(os_error_text(ec.value()));
  const std::string folder = *base + "/" + kFolderName;
  // Anything already there passes here; the open and fstat below decide whether it will do.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return err(os_error_text(errno));
  // Checked through a descriptor opened without following links, so what is checked is what
  // the file is later created in.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return err(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err(os_error_text(errno));
  if (st.st_uid != ::geteuid()) return err(folder + " belongs to another user");
  // A folder of ours with mode 0755 has 055 in these bits and is tightened to 0700, not refused.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return err(os_error_text(errno));
  return folder;
}

Status write_private_file(const std::string& folder, const std::string& name,
                          std::string_view bytes) {
  if (name.empty() || name.find('/') != std::string::npos) return err(os_error_text(EINVAL));
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return err(os_error_text(errno));
  // Opened without waiting and checked before it is cut: a pipe there is refused.
  UniqueFd fd(::openat(dir.get(), name.c_str(),
                       O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  // ENXIO is the answer for a pipe nobody reads; a pipe with a reader opens and fails the S_ISREG
  // test.
  if (!fd.valid()) return err(errno == ENXIO ? "Not a regular file" : os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return err("Not a regular file");
  // Setting the flags to 0 drops O_NONBLOCK, which only the open needed.
  if (::fcntl(fd.get(), F_SETFL, 0) != 0 || ::ftruncate(fd.get(), 0) != 0) {
    return err(os_error_text(errno));
  }
  // A write may take only part: 4 of 10 bytes leaves 6 for the next round.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // Closed by hand because close can report a late write error that a destructor would lose.
  if (::close(fd.release()) != 0) return err(os_error_text(errno));
  return ok_status();
}

}  // namespace mv::platform
