/*
 * Works out how many processors the process may use. The count starts from the affinity set, or
 * the online count when that can't be read, and is then lowered to the tightest quota found on the
 * walk from the process's own cgroup folder up to /sys/fs/cgroup. A quota file that can't be read
 * or parsed sets no limit. Nothing is cached, so each call reads the files again.
 */
#include "platform/processors.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/file_io.h"

namespace mv::platform {

namespace {

constexpr std::uint64_t kSmallFileLimit = 64 * 1024;

// The whole text must be one number: "max", trailing characters and values beyond long give none,
// which is how an unlimited quota drops out.
std::optional<long> parse_long(std::string_view text) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> read_small_file(const std::string& path) {
  auto read = read_file_limited(path, kSmallFileLimit);
  if (!read || read->too_large) return std::nullopt;
  return std::move(read->bytes);
}

// This process's cgroup v2 folder ("0::/user.slice/..."), none under v1 alone or a path that
// leaves the hierarchy.
std::optional<std::string> own_cgroup_folder() {
  auto text = read_small_file("/proc/self/cgroup");
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (!line.starts_with("0::/")) continue;
    // Keeps the leading slash: "0::/user.slice" gives "/user.slice".
    std::string_view path = line.substr(3);
    if (path.find("/..") != std::string_view::npos) return std::nullopt;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return "/sys/fs/cgroup" + std::string(path == "/" ? "" : path);
  }
  return std::nullopt;
}

// The tightest limit of the process's cgroup and those above it: each one's limit holds.
std::optional<long> cgroup_processor_limit() {
  auto folder = own_cgroup_folder();
  if (!folder) return std::nullopt;
  std::optional<long> limit;
  std::string dir = *folder;
  for (;;) {
    if (auto text = read_small_file(dir + "/cpu.max")) {
      if (auto cpus = cpu_max_processors(*text)) limit = std::min(limit.value_or(*cpus), *cpus);
    }
    // The root's own file is read before this ends the walk: /sys/fs/cgroup/a/b, then
    // /sys/fs/cgroup/a, then /sys/fs/cgroup.
    if (dir.size() <= std::string_view("/sys/fs/cgroup").size()) break;
    dir.erase(dir.rfind('/'));
  }
  return limit;
}

}  // namespace

long online_processor_count() {
  return sysconf(_SC_NPROCESSORS_ONLN);
}

std::optional<long> cpu_max_processors(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto quota = parse_long(text.substr(0, space));
  auto period = parse_long(text.substr(space + 1));
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  // Rounds up by the remainder, since quota + period - 1 could overflow: 150000 over 100000 gives
  // 1 + 1 = 2.
  return std::max(1L, *quota / *period + (*quota % *period != 0 ? 1 : 0));
}

long usable_processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails where the kernel's mask is larger than cpu_set_t; the 0 then leads to the
  // online count.
  long count = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  if (count <= 0) count = online_processor_count();
  if (count <= 0) return count;
  if (auto limit = cgroup_processor_limit()) count = std::min(count, *limit);
  return count;
}

}  // namespace mv::platform
