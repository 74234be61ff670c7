/*
 * Works out the user's folders from the environment, with the password database behind it, and the
 * executable's path from /proc. The application folders build on data_home() and cache_home(),
 * which build on home_dir(), and a failure below is handed up unchanged. Paths are only put
 * together as text, with no check that they exist.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "core/identity.h"
#include "core/messages.h"

namespace mv::platform {

namespace {

// XDG base directories must be absolute; a relative value is ignored.
Result<std::string> xdg_dir(const char* variable, const char* fallback_under_home) {
  // With the variable unset or relative and HOME=/home/u, ".cache" gives /home/u/.cache.
  if (const char* v = std::getenv(variable); v && v[0] == '/') return std::string(v);
  auto home = home_dir();
  if (!home) return home;
  return *home + "/" + fallback_under_home;
}

}  // namespace

Result<std::string> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  return account_home_dir();
}

Result<std::string> account_home_dir() {
  passwd pw{};
  passwd* found = nullptr;
  char buf[4096];
  // A user without an entry also returns 0, with found left null. The strings lie in buf, so
  // pw_dir is copied out before returning.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) {
    return std::string(found->pw_dir);
  }
  return err("the home folder is unknown");
}

Result<std::string> data_home() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}
Result<std::string> cache_home() {
  return xdg_dir("XDG_CACHE_HOME", ".cache");
}

Result<std::string> app_data_dir() {
  auto base = data_home();
  if (!base) return base;
  return *base + "/" + config::kIdentifier;
}

Result<std::string> app_cache_dir() {
  auto base = cache_home();
  if (!base) return base;
  return *base + "/" + config::kIdentifier;
}

Result<std::string> current_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return err(os_error_text(ec.value()));
  return p.string();
}

}  // namespace mv::platform
