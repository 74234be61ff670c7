// One folder's entries read once, and each entry's metadata read relative to the open folder
// (no lookup of the folder's own path per entry).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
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
  bool is_link = false;  // the entry itself is a link (what it leads to is described)
  bool is_folder = false;
  bool is_regular = false;
  std::uint64_t size = 0;
};

// One large read of a listing: the names, each ending in a NUL, are packed in `bytes`.
struct NameBatch {
  struct Name {
    const char* name;
    std::uint32_t size;
    ListedKind kind;
  };
  std::unique_ptr<char[]> bytes;
  std::vector<Name> names;
};

// Reads a listing batch by batch, so the work on the first names can start while the rest
// are read.
class FolderReader {
 public:
  // The next names (never "." or ".."); none once the listing is done or a read failed.
  NameBatch next();

 private:
  friend class OpenFolder;
  explicit FolderReader(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  // The system's records, read into again for every batch: a batch keeps only its names.
  std::unique_ptr<char[]> records_;
};

class OpenFolder {
 public:
  // The error is os_error_text() of the failed open.
  static Result<OpenFolder> open(const std::string& path);

  // Every entry but "." and "..", in the system's order; a read error ends the list early.
  std::vector<ListedName> names() const;
  // The same listing in batches, read from the start with a position of its own.
  FolderReader reader() const;
  // Safe to call from several threads at once.
  EntryInfo info(const char* name) const;
  EntryInfo info(const std::string& name) const { return info(name.c_str()); }

 private:
  explicit OpenFolder(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace mv::platform
