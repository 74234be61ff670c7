#include "platform/drive_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "platform/answer_in_time.h"
#include "platform/mount_table.h"

namespace mv::platform {

namespace {

// Links followed on one path at most, as the system allows.
constexpr int kMostLinks = 40;

int mount_id_of(int fd) {
  const auto facts = held_facts(fd);
  return facts && facts->mount ? *facts->mount : -1;
}

// The mount point of the mount `mount`, which holds the open `fd`, by the mount table `table`
// (read again where it doesn't list it: mounted since); the path of `fd` itself where no table
// does.
std::string drive_name(int mount, int fd, std::optional<std::vector<Mount>>& table) {
  bool fresh = !table;
  if (fresh) table = mount_table();
  while (table) {
    for (const auto& m : *table) {
      if (m.id == mount) return m.point;
    }
    if (fresh) break;
    table = mount_table();
    fresh = true;
  }
  return open_path(fd).value_or("?");
}

std::optional<std::string> link_text(int fd) {
  std::string out(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(fd, "", out.data(), out.size());
  if (n < 0 || static_cast<std::size_t>(n) >= out.size()) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

UniqueFd open_root() {
  return UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// A path's parts looked up one by one from the open folder they start in.
class PathWalk : public DriveWalk {
 public:
  PathWalk(const std::string& path, Last last) : last_(last) {
    at_ = path.starts_with('/') ? open_root()
                                : UniqueFd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at_.valid()) {
      fail(errno);
      return;
    }
    push(path);
    if (todo_.empty()) reached();
  }

  int at() const override { return at_.get(); }
  bool over() const override { return done_; }

  void step() override {
    if (ask_) return ask();
    std::string name = std::move(todo_.back());
    todo_.pop_back();
    const bool last = todo_.empty();
    const bool followed = !last || last_ == Last::Followed || last_ == Last::FolderAsked;
    // Never as a folder: a drive mounted on demand there is not mounted by this look (a folder
    // named on the way is the command's own to mount, as it always was).
    UniqueFd next(::openat(at_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return fail(errno);
    const auto facts = held_facts(next.get());
    const bool link = facts && facts->mode == S_IFLNK;
    if (link && followed) {
      if (++links_ > kMostLinks) return fail(ELOOP);
      const auto target = link_text(next.get());
      if (!target) return fail(errno);
      if (target->empty()) return fail(ENOENT);
      if (target->starts_with('/')) at_ = open_root();
      push(*target);
      if (!at_.valid()) fail(errno);
      if (todo_.empty() && !done_) reached();
      return;
    }
    at_ = std::move(next);
    if (last) reached();
  }

  Reached take() && {
    if (error_ != 0) at_.reset();
    return Reached{std::move(at_), error_, std::nullopt};
  }

 private:
  // Adds the parts of `path` before those left; "." parts say nothing.
  void push(const std::string& path) {
    std::vector<std::string> parts;
    for (std::size_t from = 0; from <= path.size();) {
      const auto slash = std::min(path.find('/', from), path.size());
      std::string part = path.substr(from, slash - from);
      if (!part.empty() && part != ".") parts.push_back(std::move(part));
      from = slash + 1;
    }
    todo_.insert(todo_.end(), parts.rbegin(), parts.rend());
  }

  // The last part is open: asked of its file system where it should be.
  void reached() {
    const auto facts = held_facts(at_.get());
    const bool mount_root = facts && facts->mount_root.value_or(false);
    const bool asked = last_ == Last::FolderAsked || (last_ == Last::Asked && !mount_root);
    if (asked) {
      ask_ = true;
    } else {
      done_ = true;
    }
  }

  void ask() {
    struct statx sx {};
    if (::statx(at_.get(), "",
                AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_FORCE_SYNC,
                STATX_BASIC_STATS, &sx) != 0) {
      return fail(errno);
    }
    ask_ = false;
    done_ = true;
  }

  void fail(int error) {
    error_ = error;
    done_ = true;
  }

  UniqueFd at_;
  std::vector<std::string> todo_;  // the parts left, the next one last
  Last last_;
  int links_ = 0;
  int error_ = 0;
  bool ask_ = false;
  bool done_ = false;
};

}  // namespace

std::optional<std::string> walk_in_time(const std::shared_ptr<DriveWalk>& walk,
                                        std::chrono::steady_clock::time_point deadline) {
  std::optional<std::vector<Mount>> table;
  while (!walk->over()) {
    const int mount = mount_id_of(walk->at());
    const std::string drive = drive_name(mount, walk->at(), table);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return drive;
    // The steps on this drive, until one lands on another.
    const bool in_time = ran_in_time(drive, left, [walk, mount] {
      do {
        walk->step();
      } while (!walk->over() && mount_id_of(walk->at()) == mount);
    });
    if (!in_time) return drive;
  }
  return std::nullopt;
}

Reached reach_in_time(const std::string& path, Last last,
                      std::chrono::steady_clock::time_point deadline) {
  auto walk = std::make_shared<PathWalk>(path, last);
  if (auto silent = walk_in_time(walk, deadline)) return Reached{{}, 0, std::move(silent)};
  return std::move(*walk).take();
}

std::optional<std::string> silent_drive(const std::string& path, Last last) {
  return reach_in_time(path, last, std::chrono::steady_clock::now() + drive_answer_limit()).silent;
}

}  // namespace mv::platform
