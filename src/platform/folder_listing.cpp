/*
 * Lists a folder and looks up entries through one open descriptor, so a later rename of the
 * folder's path doesn't disturb either. A listing comes whole from names(), or in batches from the
 * FolderReader that reader() makes. Both leave out the dot entries and turn the system's type byte
 * into a ListedKind. Where that kind is Unknown, info() settles it with a metadata read.
 */
#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/messages.h"
#include "platform/dir_stream.h"

namespace mv::platform {

namespace {

ListedKind listed_kind(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return ListedKind::Folder;
    case DT_REG:
      return ListedKind::Regular;
    // A link's own type says nothing about its target, so it is left for info() to follow.
    case DT_LNK:
    case DT_UNKNOWN:
      return ListedKind::Unknown;
    default:
      return ListedKind::Other;
  }
}

// "." or "..".
bool is_dot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

}  // namespace

Result<OpenFolder> OpenFolder::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return err(os_error_text(errno));
  return OpenFolder(UniqueFd(fd));
}

std::vector<ListedName> OpenFolder::names() const {
  std::vector<ListedName> out;
  // The stream gets its own descriptor so the folder stays open for the metadata reads.
  const int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return out;
  DirStream dir(::fdopendir(fd));
  // A successful fdopendir owns the descriptor and the stream closes it; after a failure it is
  // still this function's to close.
  if (!dir) {
    ::close(fd);
    return out;
  }
  ::rewinddir(dir.get());
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir.get());
    if (!d) break;
    if (is_dot(d->d_name)) continue;
    out.push_back({std::string(d->d_name), listed_kind(d->d_type)});
  }
  return out;
}

FolderReader OpenFolder::reader() const {
  // A fresh open of the folder: its read position is not shared with any other descriptor.
  return FolderReader(
      UniqueFd(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK)));
}

NameBatch FolderReader::next() {
  // Large reads: a system call per entry batch, not per few hundred entries.
  constexpr std::size_t kBatchBytes = 64 * 1024;
  NameBatch out;
  // A read may hold only "." and "..", so reading goes on until a name turns up: an empty batch
  // means the end to the caller.
  while (fd_.valid() && out.names.empty()) {
    if (!records_) records_ = std::make_unique_for_overwrite<char[]>(kBatchBytes);
    const ssize_t got = ::getdents64(fd_.get(), records_.get(), kBatchBytes);
    if (got <= 0) {
      // With the descriptor gone, every later call returns an empty batch at once.
      fd_.reset();
      break;
    }
    // Records vary in length, so each step uses the record's own d_reclen. They are walked twice,
    // first to measure and then to copy, because the names point into a block that must not move
    // once filled.
    auto each_record = [&](auto&& take) {
      for (ssize_t at = 0; at < got;) {
        const auto* d = reinterpret_cast<const dirent64*>(records_.get() + at);
        at += d->d_reclen;
        if (!is_dot(d->d_name)) take(*d);
      }
    };
    std::size_t count = 0, bytes = 0;
    each_record([&](const dirent64& d) {
      ++count;
      // The added one is for the NUL: "a" and "bc" need 2 + 3 = 5 bytes, and "bc" starts at offset
      // 2.
      bytes += std::strlen(d.d_name) + 1;
    });
    out.bytes = std::make_unique_for_overwrite<char[]>(bytes);
    out.names.reserve(count);
    char* to = out.bytes.get();
    each_record([&](const dirent64& d) {
      const std::size_t size = std::strlen(d.d_name);
      std::memcpy(to, d.d_name, size + 1);
      out.names.push_back({to, static_cast<std::uint32_t>(size), listed_kind(d.d_type)});
      to += size + 1;
    });
  }
  return out;
}

EntryInfo OpenFolder::info(const char* name) const {
  struct stat st {};
  EntryInfo out;
  if (::fstatat(fd_.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    out.error = errno;
    return out;
  }
  out.is_link = S_ISLNK(st.st_mode);
  // The second read replaces the link's own metadata with its target's. For a dangling link it
  // fails, leaving is_link true beside the error.
  if (out.is_link && ::fstatat(fd_.get(), name, &st, 0) != 0) {
    out.error = errno;
    return out;
  }
  out.is_folder = S_ISDIR(st.st_mode);
  out.is_regular = S_ISREG(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
  return out;
}

}  // namespace mv::platform
