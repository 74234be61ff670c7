#include "platform/folder_inside.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/held_entry.h"
#include "platform/mount_table.h"
#include "platform/process.h"

namespace mv::platform {

namespace {

// Folders climbed at most: deeper than links chained to the system's limit can lead.
constexpr int kMostLevels = 1 << 16;

// The other way to a mount's root: through the mount of the folder looked for.
class OtherWay {
 public:
  OtherWay(const HeldEntry& outer) : outer_(outer) {}

  // Whether the folder looked for holds the folder of its file system mounted by `mount`, on the
  // way from the root of its own mount along the path the mount table gives. A way that leaves
  // that mount, or ends, before meeting it doesn't hold it: the folder looked for was reached
  // through it, so it lies on no such way.
  Inside holds_root_of(int mount) {
    if (!table_) table_ = mount_table();
    const auto outer_mount = held_facts(outer_.fd());
    if (!table_ || !outer_mount || !outer_mount->mount) return Inside::Unknown;
    const Mount* inner = find(mount);
    const Mount* own = find(*outer_mount->mount);
    if (!inner || !own) return Inside::Unknown;
    const auto way =
        inner->device == own->device ? part_below(inner->root, own->root) : std::nullopt;
    if (!way) return Inside::No;
    // From the folder holding it, which the path to it let this process search.
    const auto folder = held_facts(outer_.folder());
    if (!root_.valid() && folder && folder->mount == own->id) {
      root_ = mount_root_of(outer_.folder(), own->id);
    }
    if (!root_.valid()) return Inside::Unknown;
    UniqueFd at(::openat(root_.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (std::string_view rest = *way; at.valid() && !rest.empty();) {
      const auto slash = rest.find('/');
      const std::string name(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      if (name.empty()) continue;
      at =
          UniqueFd(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
      const auto here = at.valid() ? held_facts(at.get()) : std::nullopt;
      if (!here || here->mount != own->id) break;
      if (here->id == outer_.id()) return Inside::Yes;
    }
    return Inside::No;
  }

 private:
  const Mount* find(int id) const {
    const auto it =
        std::find_if(table_->begin(), table_->end(), [id](const Mount& m) { return m.id == id; });
    return it == table_->end() ? nullptr : &*it;
  }

  const HeldEntry& outer_;
  std::optional<std::vector<Mount>> table_;  // read once, at the first mount's root met
  UniqueFd root_;
};

}  // namespace

Inside folder_inside(const std::string& folder, const HeldEntry& outer) {
  OtherWay other(outer);
  UniqueFd at(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  auto here = at.valid() ? held_facts(at.get()) : std::nullopt;
  for (int level = 0; here && level < kMostLevels; ++level) {
    if (here->id == outer.id()) return Inside::Yes;
    // Before "..", which a folder this process may not search doesn't lead up from.
    const auto marked = here->mount_root;
    if (marked.value_or(false) && here->mount) {
      if (const auto held = other.holds_root_of(*here->mount); held != Inside::No) return held;
    }
    UniqueFd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Nothing can be made in a destination this process may not search: the move fails there.
    if (!up.valid()) return level == 0 && errno == EACCES ? Inside::No : Inside::Unknown;
    const auto above = held_facts(up.get());
    if (!above) return Inside::Unknown;
    if (above->id == here->id) return Inside::No;  // the root
    if (!marked && here->mount && above->mount != here->mount) {
      if (const auto held = other.holds_root_of(*here->mount); held != Inside::No) return held;
    }
    at = std::move(up);
    here = above;
  }
  return Inside::Unknown;
}

}  // namespace mv::platform
