#include "platform/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/messages.h"
#include "platform/dir_stream.h"
#include "platform/fs_ops.h"
#include "platform/process.h"

namespace mv::platform {

namespace {

// One folder on the road from the root to the entry being looked at.
struct Level {
  DirStream dir;
  std::string path;
  std::string relative;
};

using FolderId = std::pair<dev_t, ino_t>;

std::string joined(const std::string& folder, const char* name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The folder `name` inside `parent`, opened and listed once: none when it can't be, or when it
// was entered before (a link back up the tree, or two links to one folder).
DirStream enter_folder(int parent, const char* name, bool through_link,
                       std::set<FolderId>& entered) {
  const int no_follow = through_link ? 0 : O_NOFOLLOW;
  UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | no_follow));
  if (!fd.valid()) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {};
  if (!entered.insert({st.st_dev, st.st_ino}).second) return {};
  return dir_stream(std::move(fd));
}

// Whether `path`, resolved, is `root` or lies below it. "/a/rt2" is not below "/a/rt".
bool resolves_inside(const std::string& path, const std::string& root) {
  const auto target = canonical_path(path);
  if (!target || !target->starts_with(root)) return false;
  return target->size() == root.size() || root.back() == '/' || (*target)[root.size()] == '/';
}

}  // namespace

Result<WalkEnd> walk_folder(const std::string& root, const WalkOptions& options,
                            const std::function<WalkStep(const WalkEntry&)>& visit) {
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return err(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err(os_error_text(errno));
  std::string resolved_root;
  if (options.follow_links && options.links_inside_root) {
    auto resolved = canonical_path(root);
    if (!resolved) return err(os_error_text(errno));
    resolved_root = std::move(*resolved);
  }
  std::set<FolderId> entered{{st.st_dev, st.st_ino}};
  DirStream listing = dir_stream(std::move(fd));
  if (!listing) return err(os_error_text(errno));
  std::vector<Level> levels;
  levels.push_back({std::move(listing), root, ""});

  while (!levels.empty()) {
    if (options.cancel && options.cancel->load()) return WalkEnd::Cancelled;
    Level& level = levels.back();
    const dirent* e = next_entry(level.dir.get());
    if (!e) {
      // The end, or a listing that failed: the rest of this folder is passed over.
      levels.pop_back();
      continue;
    }
    const int folder_fd = ::dirfd(level.dir.get());
    struct stat info {};
    if (::fstatat(folder_fd, e->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool link = S_ISLNK(info.st_mode);
    if (link && (!options.follow_links ||
                 (!resolved_root.empty() &&
                  !resolves_inside(joined(level.path, e->d_name), resolved_root)) ||
                 ::fstatat(folder_fd, e->d_name, &info, 0) != 0)) {
      continue;
    }
    const bool folder = S_ISDIR(info.st_mode);
    if (!folder && !S_ISREG(info.st_mode)) continue;

    WalkEntry entry{joined(level.path, e->d_name),
                    joined(level.relative, e->d_name),
                    folder,
                    folder ? 0 : static_cast<std::uint64_t>(info.st_size),
                    static_cast<std::uint64_t>(info.st_dev),
                    static_cast<std::uint64_t>(info.st_ino)};
    if (visit(entry) == WalkStep::Stop) return WalkEnd::Stopped;
    if (!folder || levels.size() > options.max_depth) continue;
    if (DirStream sub = enter_folder(folder_fd, e->d_name, link, entered)) {
      levels.push_back({std::move(sub), std::move(entry.path), std::move(entry.relative)});
    }
  }
  return WalkEnd::Done;
}

}  // namespace mv::platform
