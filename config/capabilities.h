// The permission manifest, the two capabilities and the allow-table that decides which page may
// call which command.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mv::config {

// One permission of the application's manifest: allows exactly one command.
struct AppPermission {
  std::string identifier;
  std::string command;
};

// "allow-" and the command with "_" as "-" ("allow-sync-titlebar-color" for
// sync_titlebar_color_command).
std::string permission_identifier(std::string_view command);
// Every catalogued command's permission, in catalogue order.
std::vector<AppPermission> app_permission_manifest();
// The application's permission set "default", in its order.
const std::vector<std::string>& app_default_set();

// A shell permission set: the shell's own page operations it allows.
struct ShellPermissionSet {
  std::string identifier;
  std::vector<std::string> operations;
};
const std::vector<ShellPermissionSet>& shell_permission_sets();

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // label globs
  std::vector<std::string> webviews;  // label globs
  bool local = true;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;  // "app:default", "app:allow-...", or a shell set
};
const std::vector<Capability>& capabilities();

// An https URL pattern after compilation: scheme and host exact, the default port, a path glob;
// query and fragment match anything.
struct UrlPattern {
  std::string scheme, host, path;
  int port = -1;  // -1: the scheme's default
};
Result<UrlPattern> compile_url_pattern(std::string_view text);
bool url_matches(const UrlPattern& pattern, std::string_view url);

// Whole-label match where "*" stands for any run of characters (also an empty one).
bool glob_match(std::string_view pattern, std::string_view text);

// Pages served from the application's own table count as local.
inline constexpr std::string_view kAppOrigin = "app://localhost";
bool is_local_page(std::string_view url);

// The views that may use the microphone: the own view of the main window or of a player window
// ("player-N").
bool capture_view(std::string_view window, std::string_view webview);
// A page's request to capture media: only the microphone, only in those views and only for the
// application's own pages; cameras and screens never.
bool media_capture_allowed(std::string_view window, std::string_view webview,
                           std::string_view page_url, bool audio, bool video, bool display);

struct AllowEntry {
  bool local = false;                // matches the application's own pages
  std::optional<UrlPattern> remote;  // or remote pages matching this pattern
  std::vector<std::string> windows, webviews;
};

struct AllowTable {
  std::map<std::string, std::vector<AllowEntry>, std::less<>> commands;
};

Result<AllowTable> build_allow_table();

// Whether the call may run: the first entry whose page context and labels match allows it.
bool command_allowed(const AllowTable& table, std::string_view command, std::string_view webview,
                     std::string_view window, std::string_view page_url);

}  // namespace mv::config
