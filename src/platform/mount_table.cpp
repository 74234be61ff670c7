/*
 * Parses the process's mount table into records and finds the current path, identity and mount of
 * open entries. The table and the paths come from /proc as text, identity and mount from statx.
 * The climb to a mount's root relies on the statx facts alone, comparing each folder with the one
 * above it. Failures come back as empty answers without a reason.
 */
#include "platform/mount_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <string_view>

#include "platform/file_io.h"

namespace mv::platform {

namespace {

constexpr std::uint64_t kMountTableLimit = 4 << 20;
// Folders climbed at most: deeper than links chained to the system's limit can lead.
constexpr int kMostLevels = 1 << 16;

// A mount table's path with its escapes (an octal \ooo for a blank, a tab, a line break or a
// backslash) undone.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto digit = [&](std::size_t at) {
      return at < text.size() && text[at] >= '0' && text[at] <= '7';
    };
    // For example, \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three octal
    // digits after it is copied as it stands.
    if (text[i] == '\\' && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                               (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The next blank-separated field of `line`, taken off it.
std::string_view next_field(std::string_view& line) {
  // Without a blank the whole rest is the field and `line` becomes empty, so further calls on a
  // short line give empty fields.
  const auto blank = line.find(' ');
  const std::string_view field = line.substr(0, blank);
  line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
  return field;
}

int number_of(std::string_view text) {
  // Stays -1 when the text doesn't start with a number.
  int out = -1;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

constexpr int kLookFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;

}  // namespace

std::optional<std::vector<Mount>> mount_table() {
  auto read = read_file_limited("/proc/self/mountinfo", kMountTableLimit);
  if (!read || read->too_large) return std::nullopt;
  std::vector<Mount> out;
  std::string_view table = read->bytes;
  while (!table.empty()) {
    const auto end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    Mount mount;
    mount.id = number_of(next_field(line));
    mount.parent = number_of(next_field(line));
    mount.device = std::string(next_field(line));
    mount.root = unescaped(next_field(line));
    mount.point = unescaped(next_field(line));
    if (!mount.point.empty() && mount.point.front() == '/') out.push_back(std::move(mount));
  }
  if (out.empty()) return std::nullopt;  // every process sees at least its root
  return out;
}

std::optional<std::string> open_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string out(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), out.data(), out.size());
  // readlink cuts a long path without an error, so a completely filled buffer counts as a failure.
  // The test for a slash turns away entries without a path, such as pipes and sockets.
  if (n <= 0 || static_cast<std::size_t>(n) >= out.size() || out.front() != '/') {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string_view> part_below(std::string_view inner, std::string_view outer) {
  // `from` is where the inner part starts, just after a slash. For "/mnt/a" below "/mnt" it is 5
  // and the answer is "a"; "/mntx/a" fails because index 4 holds "x". The root already ends in its
  // slash, hence 1.
  const std::size_t from = outer == "/" ? 1 : outer.size() + 1;
  if (inner.size() <= from || !inner.starts_with(outer) || inner[from - 1] != '/') {
    return std::nullopt;
  }
  return inner.substr(from);
}

bool lies_below(std::string_view inner, std::string_view outer) {
  return part_below(inner, outer).has_value();
}

std::optional<HeldFacts> held_facts_at(int at, const char* path) {
  struct statx sx {};
  // With an empty path the look is at the descriptor `at` itself.
  if (::statx(at, path, kLookFlags | (*path == '\0' ? AT_EMPTY_PATH : 0),
              STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) != 0) {
    return std::nullopt;
  }
  HeldFacts facts{FileId{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino},
                  static_cast<unsigned>(sx.stx_mode & S_IFMT), std::nullopt, std::nullopt};
  if ((sx.stx_mask & STATX_MNT_ID) != 0) facts.mount = static_cast<int>(sx.stx_mnt_id);
  // The mask says whether the attribute is reported at all; without it a cleared bit would pass
  // for "not a mount root".
  if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    facts.mount_root = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  return facts;
}

std::optional<HeldFacts> held_facts(int fd) {
  return held_facts_at(fd, "");
}

UniqueFd mount_root_of(int fd, int mount) {
  // A copy of its own, since each step up closes the folder it leaves while the caller's `fd` has
  // to stay open.
  UniqueFd at(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  auto here = at.valid() ? held_facts(at.get()) : std::nullopt;
  for (int level = 0; here && level < kMostLevels; ++level) {
    UniqueFd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto above = up.valid() ? held_facts(up.get()) : std::nullopt;
    if (!above) return UniqueFd();
    // The folder above is on another mount, or is this same folder, as ".." of "/" is: either way
    // `at` is as high as the climb goes.
    if (above->mount != mount || above->id == here->id) return at;
    at = std::move(up);
    here = above;
  }
  return UniqueFd();
}

}  // namespace mv::platform
