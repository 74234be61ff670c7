#pragma once
// Reading an open folder's entries, shared by the file operations and the folder walk.

#include <dirent.h>

#include <cerrno>
#include <memory>

#include "platform/process.h"

namespace mv::platform {

struct DirCloser {
  void operator()(DIR* d) const {
    if (d) ::closedir(d);
  }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

// Takes the descriptor over; on failure it is closed.
inline DirStream dir_stream(UniqueFd fd) {
  DIR* d = ::fdopendir(fd.get());
  if (d) fd.release();
  return DirStream(d);
}

inline bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Next entry other than "." and ".."; null at the end or on a listing error (errno set).
inline dirent* next_entry(DIR* dir) {
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e || !is_dot_or_dotdot(e->d_name)) return e;
  }
}

}  // namespace mv::platform
