// Temporaries beside a file: private names, so writers never see each other's partial files, and
// unnamed files that get a name only once they are whole.
#pragma once

#include <filesystem>
#include <string>

#include "platform/process.h"

namespace mv::platform {

// "<stem>.<tag><pid>-<n>.<ext>" in the same folder; unique within and across processes.
std::filesystem::path unique_temp_path(const std::filesystem::path& folder, const std::string& stem,
                                       const std::string& tag, const std::string& ext);

// The path through which the open file `fd` is reached: what links an unnamed file to a name.
std::string proc_fd_path(int fd);

// An unnamed file opened for writing in the folder `path` (relative to `dir`, as openat takes
// them), which can be given a name through proc_fd_path once it is whole. No file and no error
// where the file system has no unnamed files or none could be named (no /proc): a hidden named
// file stands in then. Else the errno that refused it.
struct UnnamedFile {
  UniqueFd fd;
  int error = 0;
};
UnnamedFile open_unnamed_file(int dir, const char* path);

}  // namespace mv::platform
