// Whole-file reads with a size limit and writes that never leave a file half-written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/file_access.h"
#include "platform/process.h"

namespace mv::platform {

// What the readers answer for a file that is neither a regular file nor a folder.
inline constexpr const char* kNotRegularFileText = "Not a regular file";

// A regular file (links followed) opened for reading, with its length when it was opened. It is
// opened without waiting, so a FIFO or device put in its place is refused, never waited on or
// read.
struct OpenedFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

Result<OpenedFile> open_regular_file(const std::string& path);

struct LimitedRead {
  std::string bytes;
  bool too_large = false;  // the file holds more than the limit; bytes is then empty
  FileStamp stamp;         // the file as opened, before any byte was read
};

// The one reader for files the system reads on its own: a regular file (links followed, opened
// as open_regular_file does) that holds at most `limit` bytes; the size is checked before
// reading and again while reading, so a growing file is caught too. Errors carry the system's
// text.
Result<LimitedRead> read_file_limited(const std::string& path, std::uint64_t limit);

// The one way to replace a user's file with new bytes (links followed, so a link stays a link;
// see replace_file.h): the bytes go to an unnamed file beside the target (a hidden named one
// where the file system has none), which gets its mode and owner and is synced before it has a
// name, then is moved over the target. A file we may not write is refused with the system's
// text. A file with several hard links, one whose owner can't be kept, or one in a folder that
// refuses new files is written over in place, never cut before the new bytes are in; a failed
// reservation leaves it at its old length. A save cut short leaves the old content and no
// temporary file (see the README for the two calls where a kill still can). A missing file is
// created, never replacing one that appears meanwhile, also where the file system makes no hard
// links (exFAT, FAT). An existing target that is not a regular file is refused without waiting
// on it.
//
// With `expected`, the save replaces only that file: the one read (its stamp, and its content
// where given), or no file at all. The target is checked again right before it is replaced; one
// that changed meanwhile is left as it is and the save answers kChangedMeanwhileText.
inline constexpr const char* kChangedMeanwhileText = "The file was changed by another program";
struct ExpectedTarget {
  std::optional<FileStamp> file;     // none: no file may be there
  std::optional<std::string> bytes;  // the content read, for a file
};
Status replace_file_contents(const std::string& path, std::string_view bytes,
                             const std::optional<ExpectedTarget>& expected = std::nullopt);

// Creates or truncates the file (links followed) and writes the bytes: only for files the app
// keeps for itself, such as a child's log. An existing target that is not a regular file is
// refused without waiting on it or cutting it.
Status write_file_in_place(const std::string& path, std::string_view bytes);

// What a writer answers for an existing target of this mode that is not a regular file.
Error not_regular_file_error(unsigned int mode);

// Writes all of `bytes` at the descriptor's position, retrying short writes.
Status write_all_bytes(int fd, std::string_view bytes);

}  // namespace mv::platform
