// Builds ZIP archives for tests with libzip, Unix modes and link entries included.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace mv::test {

struct ZipEntry {
  std::string name;       // a trailing "/" makes a folder
  std::string contents;   // for a link: its target
  mode_t mode = 0100644;  // type and permission bits (S_IFLNK for a link)
};

// Writes the archive; throws on failure.
void write_zip(const std::string& path, const std::vector<ZipEntry>& entries);

}  // namespace mv::test
