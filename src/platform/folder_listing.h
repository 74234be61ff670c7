// One folder's entries read once, and each entry's metadata read relative to the open folder
// (no lookup of the folder's own path per entry).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/result.h"
#include "platform/process.h"

namespace mv::platform {

// What the folder's listing itself says; Unknown (a link, or a file system that does not
// tell) needs a metadata read.
enum class ListedKind { Folder, Regular, Other, Unknown };

struct ListedName {
  std::string name;
  ListedKind kind = ListedKind::Unknown;
};

// Metadata with links followed; `error` is the errno of a failed read, else 0.
struct EntryInfo {
  int error = 0;
  bool is_folder = false;
  bool is_regular = false;
  std::uint64_t size = 0;
};

class OpenFolder {
 public:
  // The error is os_error_text() of the failed open.
  static Result<OpenFolder> open(const std::string& path);

  // Every entry but "." and "..", in the system's order; a read error ends the list early.
  std::vector<ListedName> names() const;
  // Safe to call from several threads at once.
  EntryInfo info(const std::string& name) const;

 private:
  explicit OpenFolder(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace mv::platform
