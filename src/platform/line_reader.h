// Reading a child's pipe line by line, and to its end keeping what was read before an error.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"

namespace mv::platform {

class FdLineReader {
 public:
  explicit FdLineReader(int fd) : fd_(fd) {}
  // The next line without its "\n" (a final line without one counts), none at the end.
  Result<std::optional<std::string>> next_line();

 private:
  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool eof_ = false;
};

struct PartialRead {
  std::string text;
  bool failed = false;
};

// Reads to the end; a read error stops the reading with what came before it.
PartialRead read_until_end(int fd);

}  // namespace mv::platform
