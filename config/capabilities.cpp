/*
 * Decides which page, in which window or webview, may run which command. build_allow_table expands
 * the compiled-in capabilities into a map from command name to the contexts allowed to use it,
 * resolving app permissions through the command catalogue and the rest through the shell sets.
 * command_allowed then answers each call from that table, checking the page's address first and
 * the labels second. URL patterns and page addresses go through one parser, so both are normalized
 * alike. Media capture has its own, narrower check that does not use the table.
 */
#include "config/capabilities.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/catalogue.h"
#include "youtube_study/youtube_urls.h"

namespace mv::config {

// Puts "allow-" in front and turns underscores into dashes, so allow_video becomes
// "allow-allow-video". The ids written out in app_default_set have to follow the same rule, or
// build_allow_table can't find them.
std::string permission_identifier(std::string_view command) {
  // The one command whose id drops its "_command" ending; app_default_set lists it in this short
  // form.
  if (command == "sync_titlebar_color_command") return "allow-sync-titlebar-color";
  std::string id = "allow-";
  for (char c : command) id.push_back(c == '_' ? '-' : c);
  return id;
}

// Derived from the catalogue, so a new command gets its permission id without an edit here. Having
// an id grants nothing until a capability names it.
std::vector<AppPermission> app_permission_manifest() {
  std::vector<AppPermission> manifest;
  for (const auto& spec : command_catalogue()) {
    manifest.push_back({permission_identifier(spec.name), std::string(spec.name)});
  }
  return manifest;
}

// What "app:default" expands to. An id here without a command in the catalogue makes
// build_allow_table fail as a whole. A catalogued command left out stays refused unless a
// capability names it separately, as is done for "allow-youtube-study-event".
const std::vector<std::string>& app_default_set() {
  static const std::vector<std::string> set = {
      "allow-allow-video",
      "allow-prepare-playable-media",
      "allow-prepare-playable-media-cancel",
      "allow-pick-media-file",
      "allow-list-audio-files",
      "allow-list-image-files",
      "allow-get-desktop-path",
      "allow-list-browser-dir",
      "allow-list-browser-places",
      "allow-move-fs-entry",
      "allow-rename-fs-entry",
      "allow-delete-fs-entry",
      "allow-extract-zip-archive",
      "allow-get-dir-total-size",
      "allow-create-fs-dir",
      "allow-get-video-thumbnail",
      "allow-get-image-thumbnail",
      "allow-get-folder-preview-image",
      "allow-live-translate-info",
      "allow-live-translate-start",
      "allow-live-translate-stop",
      "allow-open-live-translate-window",
      "allow-live-translate-bridge-info",
      "allow-live-translate-open-extension-dir",
      "allow-translate-texts",
      "allow-translate-texts-cancel",
      "allow-translate-engine-warmup",
      "allow-translate-word",
      "allow-live-engine-status",
      "allow-live-engine-install",
      "allow-live-engine-install-cancel",
      "allow-open-youtube-study-window",
      "allow-youtube-study-control",
      "allow-lookup-english-word",
      "allow-open-live-subtitle-window",
      "allow-post-study-webhook",
      "allow-write-csv-file",
      "allow-ensure-ffmpeg",
      "allow-get-keyframes",
      "allow-trim-video",
      "allow-save-image-file",
      "allow-save-image-bytes",
      "allow-convert-image-file",
      "allow-read-waveform-bytes",
      "allow-get-audio-peaks",
      "allow-take-open-paths",
      "allow-take-window-open-path",
      "allow-open-in-new-window",
      "allow-sync-titlebar-color",
      "allow-upload-litterbox",
      "allow-open-external-url",
      "allow-read-cursor-png",
      "allow-read-text-file",
      "allow-write-text-file",
      "allow-read-sidecar-text",
      "allow-write-sidecar-text",
      "allow-open-text-file",
      "allow-open-temp-text-file",
      "allow-check-upscale-support",
      "allow-prepare-upscale-runtime",
      "allow-start-upscale",
      "allow-start-image-upscale",
      "allow-cancel-upscale",
      "allow-check-transcript-ready",
      "allow-start-transcript",
      "allow-cancel-transcript",
      "allow-recognize-speech-clip",
  };
  return set;
}

// The operation names go into the allow table exactly as spelled here, so they must equal the
// names passed to command_allowed. capabilities() grants every set in this list to the
// application's own windows, so adding a set also grants it. Most operations that change a window
// are not in the window set; they are granted one by one in capabilities().
const std::vector<ShellPermissionSet>& shell_permission_sets() {
  static const std::vector<ShellPermissionSet> sets = {
      {"shell:app:default",
       {"app.name", "app.version", "app.identifier", "app.shell_version", "app.bundle_type",
        "app.supports_multiple_windows", "app.register_listener", "app.remove_listener"}},
      {"shell:event:default", {"event.emit", "event.emit_to", "event.listen", "event.unlisten"}},
      {"shell:image:default",
       {"image.new", "image.from_bytes", "image.from_path", "image.rgba", "image.size"}},
      {"shell:menu:default",
       {"menu.new",
        "menu.append",
        "menu.prepend",
        "menu.insert",
        "menu.remove",
        "menu.remove_at",
        "menu.items",
        "menu.get",
        "menu.popup",
        "menu.create_default",
        "menu.set_as_app_menu",
        "menu.set_as_window_menu",
        "menu.set_as_help_menu",
        "menu.set_as_windows_menu",
        "menu.text",
        "menu.set_text",
        "menu.is_enabled",
        "menu.set_enabled",
        "menu.set_accelerator",
        "menu.is_checked",
        "menu.set_checked",
        "menu.set_icon"}},
      {"shell:path:default",
       {"path.resolve_directory", "path.resolve", "path.normalize", "path.join", "path.basename",
        "path.dirname", "path.extname", "path.is_absolute"}},
      {"shell:resource:default", {"resource.close"}},
      {"shell:tray:default",
       {"tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon",
        "tray.set_icon_as_template", "tray.set_menu", "tray.set_show_menu_on_left_click",
        "tray.set_title", "tray.set_tooltip", "tray.set_visible", "tray.set_temp_dir_path",
        "tray.set_menu_on_left_click"}},
      {"shell:webview:default",
       {"webview.list", "webview.position", "webview.size", "webview.internal_toggle_devtools"}},
      {"shell:window:default",
       {"window.list",
        "window.scale_factor",
        "window.inner_position",
        "window.outer_position",
        "window.inner_size",
        "window.outer_size",
        "window.is_fullscreen",
        "window.is_minimized",
        "window.is_maximized",
        "window.is_focused",
        "window.is_decorated",
        "window.is_resizable",
        "window.is_maximizable",
        "window.is_minimizable",
        "window.is_closable",
        "window.is_visible",
        "window.is_enabled",
        "window.title",
        "window.current_monitor",
        "window.primary_monitor",
        "window.monitor_from_point",
        "window.available_monitors",
        "window.cursor_position",
        "window.theme",
        "window.is_always_on_top",
        "window.activity_name",
        "window.scene_identifier",
        "window.internal_toggle_maximize"}},
      {"dialog:default", {"dialog.message", "dialog.open", "dialog.save"}},
      {"notification:default",
       {"notification.is_permission_granted", "notification.request_permission",
        "notification.permission_state", "notification.notify", "notification.show",
        "notification.batch", "notification.cancel", "notification.cancel_all",
        "notification.pending", "notification.active", "notification.remove_active",
        "notification.create_channel", "notification.delete_channel", "notification.list_channels",
        "notification.register_action_types", "notification.register_listener",
        "notification.remove_listener"}},
#ifdef MIRAVANE_TEST_HOOKS
      // Test builds only: commands that exercise the transport itself.
      {"test:default",
       {"test.echo_json", "test.echo_bytes", "test.grant_asset", "test.add_child_webview",
        "test.snapshot_pixels", "test.save_snapshot", "test.run_in_view", "test.call_log",
        "test.drop_paths", "test.answer_save_dialog", "test.answer_open_dialog",
        "test.answer_confirm", "test.press_key", "test.click_at", "test.button_at",
        "test.pointer_at", "test.wheel_at", "test.fail_next"}},
#endif
  };
  return sets;
}

const std::vector<Capability>& capabilities() {
  // Built once, on the first call; the returned reference stays valid for the rest of the program.
  static const std::vector<Capability> caps = [] {
    Capability app;
    app.identifier = "app-windows";
    // These are glob patterns matched against the window's label. A webview of any label inside
    // such a window qualifies, as long as it shows a local page.
    app.windows = {"main", "player-*", "live-subtitle", "live-translate", "youtube-study"};
    app.local = true;
    app.permissions = {"app:default"};
    for (const auto& set : shell_permission_sets()) app.permissions.push_back(set.identifier);
    // Each name becomes an identifier such as "shell:window:allow-center", which build_allow_table
    // turns into the command "window.center".
    for (const char* op : {"center", "close", "minimize", "set_always_on_top", "set_effects",
                           "set_fullscreen", "set_min_size", "set_position", "set_size",
                           "set_theme", "start_dragging", "toggle_maximize", "unmaximize"}) {
      app.permissions.push_back(std::string("shell:window:allow-") + op);
    }

    Capability youtube;
    youtube.identifier = "youtube-player-remote";
    // Names the webview and leaves windows empty, so the label of the window around it does not
    // count. This way the remote pages get their single command only inside the player view.
    youtube.webviews = {"youtube-study-player"};
    youtube.local = true;
    youtube.remote_urls = {"https://www.youtube.com/*", "https://m.youtube.com/*"};
    youtube.permissions = {"app:allow-youtube-study-event"};
    return std::vector<Capability>{app, youtube};
  }();
  return caps;
}

// A '*' stands for any run of characters, including none and including '/'; everything else must
// match exactly, case included. The pattern has to cover the whole text, so "player-*" accepts
// "player-12" and "player-" but not "my-player-1".
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with one backtrack point.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // Remembers where the star is and where its run begins. The run starts out empty and grows
      // only when a later character fails to match.
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (star != std::string_view::npos) {
      // Mismatch after a star: let the star take one more character and retry what follows it. For
      // "*ab" on "aab", the first try fails at the second 'a'; the star then takes the first 'a'
      // and "ab" matches the rest. Only the latest star needs this, since an earlier one taking
      // more could not help.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so the match holds only if nothing but stars was left in the pattern.
  return p == pattern.size();
}

namespace {

// scheme and host are in lower case and path is never empty once parse_url has filled this in. A
// port of -1 means the address named none; callers put the scheme's default in its place.
struct ParsedUrl {
  std::string scheme, host, path;
  int port = -1;
  bool has_userinfo = false;
};

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 have where char is signed.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<ParsedUrl> parse_url(std::string_view url) {
  ParsedUrl u;
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  u.scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  // The authority ends at the first of these three, so an '@' or ':' further on, in the path or
  // query, can't be taken for user info or a port.
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // Cuts at the last '@', so the host is what follows all user info. The flag is kept because both
  // callers refuse such addresses.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    u.has_userinfo = true;
    authority = authority.substr(at + 1);
  }
  // A colon starts a port only when no ']' comes after it: "[::1]" stays whole, while "[::1]:8080"
  // splits into "[::1]" and 8080.
  if (auto pc = authority.rfind(':');
      pc != std::string_view::npos && authority.find(']', pc) == std::string_view::npos) {
    std::string_view port = authority.substr(pc + 1);
    authority = authority.substr(0, pc);
    // A colon with nothing after it, as in "host:", counts as no port given.
    if (!port.empty()) {
      int value = 0;
      auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
      if (ec != std::errc() || p != port.data() + port.size()) return std::nullopt;
      u.port = value;
    }
  }
  if (authority.empty()) return std::nullopt;
  u.host = lower(authority);
  // Query and fragment are dropped here, which is why patterns can't restrict them.
  auto qf = rest.find_first_of("?#");
  u.path = std::string(rest.substr(0, qf));
  if (u.path.empty()) u.path = "/";
  return u;
}

int default_port(const std::string& scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  return -1;
}

}  // namespace

Result<UrlPattern> compile_url_pattern(std::string_view text) {
  auto parsed = parse_url(text);
  if (!parsed || parsed->has_userinfo || parsed->host.find('*') != std::string::npos) {
    return err("not a URL pattern: " + std::string(text));
  }
  UrlPattern p{parsed->scheme, parsed->host, parsed->path, parsed->port};
  // A missing or empty path, or "/", matches every path; query and fragment always match.
  if (p.path.empty() || p.path == "/") p.path = "*";
  return p;
}

// Scheme, host and port must be equal, and only the path is matched as a glob. An address that
// can't be parsed or that carries user info never matches.
bool url_matches(const UrlPattern& pattern, std::string_view url) {
  auto u = parse_url(url);
  if (!u || u->has_userinfo) return false;
  if (u->scheme != pattern.scheme || u->host != pattern.host) return false;
  // A pattern without a port means the scheme's default, not any port: an https pattern wants 443,
  // so a page on port 8443 is refused.
  int want = pattern.port == -1 ? default_port(pattern.scheme) : pattern.port;
  int have = u->port == -1 ? default_port(u->scheme) : u->port;
  if (want != have) return false;
  return glob_match(pattern.path, u->path);
}

// The slash right after the origin is required. Without that test, a longer host name that merely
// begins with the origin's text would count as local. The bare origin without a slash is not local
// either.
bool is_local_page(std::string_view url) {
  return url.starts_with(kAppOrigin) && url.size() > kAppOrigin.size() &&
         url[kAppOrigin.size()] == '/';
}

namespace {

// Stricter than the "player-*" glob in capabilities(): "player-12" passes, "player-x" does not.
// The bare prefix needs its own test because all_of is true for an empty range.
bool is_player_window(std::string_view label) {
  constexpr std::string_view prefix = "player-";
  if (!label.starts_with(prefix) || label.size() == prefix.size()) return false;
  return std::all_of(label.begin() + prefix.size(), label.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Requires the webview to carry its window's own label, so a child webview with another label
// inside "main" can't capture.
bool capture_view(std::string_view window, std::string_view webview) {
  return webview == window && (window == "main" || is_player_window(window));
}

// Grants audio alone. A request that also asks for video or the display is refused as a whole, not
// cut down to its audio part.
bool media_capture_allowed(std::string_view window, std::string_view webview,
                           std::string_view page_url, bool audio, bool video, bool display) {
  return audio && !video && !display && is_local_page(page_url) && capture_view(window, webview);
}

// For each capability, collects the contexts it applies to and the commands it grants, then gives
// every command all of those contexts. An unknown name ends the build with an error, so a typing
// mistake can't silently drop a permission from the sets.
Result<AllowTable> build_allow_table() {
  std::map<std::string, std::string> app_commands;  // permission id -> command
  for (auto& p : app_permission_manifest()) app_commands[p.identifier] = p.command;

  AllowTable table;
  for (const auto& cap : capabilities()) {
    // One entry for local pages plus one per remote URL. The player capability has both and two
    // URLs, so it yields three; "app-windows" yields one.
    std::vector<AllowEntry> contexts;
    if (cap.local) contexts.push_back(AllowEntry{true, std::nullopt, cap.windows, cap.webviews});
    std::vector<std::string> remote_urls = cap.remote_urls;
    // Test builds: the stand-in video site on loopback, for the player view only.
    if (auto port = test_youtube_origin_port(); port && cap.identifier == "youtube-player-remote") {
      remote_urls.push_back(fmt::format("http://127.0.0.1:{}/*", *port));
    }
    for (const auto& url : remote_urls) {
      auto pattern = compile_url_pattern(url);
      if (!pattern) return std::move(pattern).take_error();
      contexts.push_back(AllowEntry{false, *pattern, cap.windows, cap.webviews});
    }
    std::vector<std::string> commands;
    for (const auto& perm : cap.permissions) {
      // Has to come before the general "app:" branch, which would look up the id "default" and
      // fail, since every id begins with "allow-".
      if (perm == "app:default") {
        for (const auto& id : app_default_set()) {
          auto it = app_commands.find(id);
          if (it == app_commands.end()) return err("unknown permission " + id);
          commands.push_back(it->second);
        }
      } else if (perm.starts_with("app:")) {
        auto it = app_commands.find(perm.substr(4));
        if (it == app_commands.end()) return err("unknown permission " + perm);
        commands.push_back(it->second);
      } else if (perm.starts_with("shell:window:allow-")) {
        // "shell:window:allow-set_size" becomes "window.set_size", taken as spelled and with no
        // list to check it against. "shell:window:default" lacks the "allow-" part and so goes on
        // to the sets below.
        commands.push_back("window." + perm.substr(std::string("shell:window:allow-").size()));
      } else {
        const auto& sets = shell_permission_sets();
        auto it = std::find_if(sets.begin(), sets.end(),
                               [&](const auto& s) { return s.identifier == perm; });
        if (it == sets.end()) return err("unknown permission set " + perm);
        commands.insert(commands.end(), it->operations.begin(), it->operations.end());
      }
    }
    for (const auto& command : commands) {
      // Creates the list on first use and appends after that, so a command granted by several
      // capabilities keeps the contexts of each.
      auto& entries = table.commands[command];
      entries.insert(entries.end(), contexts.begin(), contexts.end());
    }
  }
  return table;
}

// Refuses by default: a command missing from the table, or one with no fitting entry, returns
// false. One entry must fit both the page and a label; a page from one entry and a label from
// another don't add up.
bool command_allowed(const AllowTable& table, std::string_view command, std::string_view webview,
                     std::string_view window, std::string_view page_url) {
  auto it = table.commands.find(command);
  if (it == table.commands.end()) return false;
  const bool local = is_local_page(page_url);
  for (const auto& entry : it->second) {
    // Local and remote are kept apart: a local page can't pass through a URL pattern, nor a remote
    // page through a local entry. Entries that aren't local always hold a pattern, so the
    // dereference is valid.
    bool context = entry.local ? local : (!local && url_matches(*entry.remote, page_url));
    if (!context) continue;
    auto any = [](const std::vector<std::string>& globs, std::string_view label) {
      return std::any_of(globs.begin(), globs.end(),
                         [&](const std::string& g) { return glob_match(g, label); });
    };
    // Either label is enough. An empty glob list matches nothing, so the player capability, which
    // lists no windows, depends on the webview's label alone.
    if (any(entry.webviews, webview) || any(entry.windows, window)) return true;
  }
  return false;
}

}  // namespace mv::config
