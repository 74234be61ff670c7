#include "platform/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/path_parts.h"
#include "platform/file_io.h"
#include "platform/folders.h"

namespace mv::platform {

namespace {

// The file names a handful of folders; anything far larger is not one.
constexpr std::uint64_t kUserDirsFileLimit = 64 * 1024;

struct UserDirNames {
  const char* key;           // the entry in user-dirs.dirs
  const char* default_name;  // the folder in the home folder when there is no entry
};

UserDirNames user_dir_names(UserDir which) {
  switch (which) {
    case UserDir::Desktop:
      return {"XDG_DESKTOP_DIR", "Desktop"};
    case UserDir::Downloads:
      return {"XDG_DOWNLOAD_DIR", "Downloads"};
    case UserDir::Documents:
      return {"XDG_DOCUMENTS_DIR", "Documents"};
    case UserDir::Pictures:
      return {"XDG_PICTURES_DIR", "Pictures"};
    case UserDir::Music:
      return {"XDG_MUSIC_DIR", "Music"};
    case UserDir::Videos:
      return {"XDG_VIDEOS_DIR", "Videos"};
  }
  return {"", ""};
}

std::string config_home(const std::string& home) {
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && v[0] == '/') return v;
  return home + "/.config";
}

// One value of user-dirs.dirs: "$HOME/rest" or "/absolute", in double quotes, with backslash
// escapes. Anything else is not a usable entry.
std::optional<std::string> parse_value(std::string_view raw, const std::string& home) {
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) {
    raw.remove_suffix(1);
  }
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
  raw = raw.substr(1, raw.size() - 2);
  std::string out;
  if (raw.starts_with("$HOME")) {
    std::string_view rest = raw.substr(5);
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    out = home;
    raw = rest;
  } else if (!raw.starts_with("/")) {
    return std::nullopt;
  }
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    out += raw[i];
  }
  return out;
}

std::optional<std::string> read_user_dirs_entry(const std::string& home, const char* key) {
  // Through the shared reader: a pipe or a link to a device there is no file, not a hang.
  auto read = read_file_limited(config_home(home) + "/user-dirs.dirs", kUserDirsFileLimit);
  if (!read || read->too_large) return std::nullopt;
  std::optional<std::string> found;
  const std::string prefix = std::string(key) + "=";
  std::string_view rest = read->bytes;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view l = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (!l.starts_with(prefix)) continue;
    // The shell reads the file, so a later line wins.
    if (auto v = parse_value(l.substr(prefix.size()), home)) found = std::move(v);
  }
  return found;
}

bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

std::optional<std::string> user_dir(UserDir which) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  const auto names = user_dir_names(which);
  auto entry = read_user_dirs_entry(*home, names.key);
  if (!entry) return *home + "/" + names.default_name;
  if (strip_trailing_slashes(*entry) == strip_trailing_slashes(*home)) return std::nullopt;
  return entry;
}

std::optional<std::string> user_name() {
  if (const char* u = std::getenv("USER"); u && is_plain_name(u)) return std::string(u);
  passwd pw{};
  passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name &&
      is_plain_name(found->pw_name)) {
    return std::string(found->pw_name);
  }
  return std::nullopt;
}

std::vector<std::string> volume_roots() {
  std::vector<std::string> roots;
#ifdef MIRAVANE_TEST_HOOKS
  // Tests stand in their own folders for the system's mount roots (":"-separated).
  if (const char* fake = std::getenv("MIRAVANE_TEST_VOLUME_ROOTS"); fake) {
    std::string_view list = fake;
    while (!list.empty()) {
      auto colon = list.find(':');
      auto part = list.substr(0, colon);
      if (!part.empty()) roots.emplace_back(part);
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
    return roots;
  }
#endif
  auto user = user_name();
  if (!user) return roots;
  roots.push_back("/media/" + *user);
  roots.push_back("/run/media/" + *user);
  return roots;
}

}  // namespace mv::platform
