// Reads at an offset of an opened file, and the file's stamp: what tells one version of a file
// from another without reading it.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/result.h"

namespace mv::platform {

// The file's identity, length, modification and change time. A file replaced by a rename,
// rewritten or touched gets another stamp; so does one rewritten with its modification time set
// back, since no program can set the change time.
struct FileStamp {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  auto operator<=>(const FileStamp&) const = default;
};
Result<FileStamp> file_stamp(int fd);
// The stamp of the file a path names, links followed.
Result<FileStamp> file_stamp(const std::string& path);

// Whether stamps of files on the file system holding `path` (or the open file `fd`) tell every
// rewrite: not where the change time is only the modification time (FUSE drivers such as a
// stick's exFAT, exFAT, FAT), since a program that puts a file's date back then leaves its stamp
// as it was.
bool change_times_tell(const std::string& path);
bool change_times_tell(int fd);

// Reads up to `size` bytes at `offset` (interrupted reads retried); fewer only at the file's end.
Result<std::size_t> read_at(int fd, void* out, std::size_t size, std::uint64_t offset);

}  // namespace mv::platform
