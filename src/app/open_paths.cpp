/*
 * Turns launch arguments and URLs into absolute paths of openable files and keeps them until a
 * page asks for them. Both sources pass through the same path resolution and the same filter.
 * Delivery stores the list first and then sends an event; the page's command takes the list out,
 * so each delivery is collected once. A path meant for a single window waits in a separate map
 * under that window's label.
 */
#include "app/open_paths.h"

#include <glib.h>

#include <memory>

#include "core/messages.h"
#include "core/text.h"
#include "file_browser/media_kinds.h"

namespace mv {

namespace fs = std::filesystem;

namespace {

// `path` made absolute against `base` and free of "." and "..": the page's grant takes only such
// paths. ".." is resolved as the file system does (past a link it leaves the link's target), so
// the folder is resolved and the final name kept: a link to a file keeps its own name.
std::optional<fs::path> absolute_open_path(const fs::path& path, const fs::path& base) {
  fs::path joined = path.is_relative() ? base / path : path;
  if (!joined.is_absolute()) return std::nullopt;
  bool climbs = false;
  for (const auto& part : joined) climbs = climbs || part == "..";
  // Without "..", tidying the text is enough: "/a/./b.txt" becomes "/a/b.txt" and links stay as
  // written.
  if (!climbs) return joined.lexically_normal();
  std::error_code ec;
  // From "/home/u", "../x/a.mkv" gives the folder "/home/u/../x", resolved to "/home/x" if no
  // links are involved, then "a.mkv" is added back. A missing folder sets ec and drops the path.
  fs::path folder = fs::canonical(joined.parent_path(), ec);
  if (ec) return std::nullopt;
  return folder / joined.filename();
}

// An openable path goes on only as it is: with its invalid bytes replaced, a name that isn't
// text could name another file.
void keep_openable(std::vector<std::string>& kept, const std::string& path) {
  if (!is_openable_path(path)) return;
  if (auto text = path_as_text(path)) kept.push_back(std::move(*text));
}

}  // namespace

bool is_openable_path(const fs::path& path) {
  if (is_media_file(path)) return true;
  return is_regular_file_followed(path) && path_extension_is(path.native(), "txt");
}

std::string clean_open_argument(std::string_view argument) {
  std::string trimmed = trim_unicode_whitespace(argument);
  // A view into `trimmed`, which must stay alive until the copy is returned. White space inside
  // the quotes is kept.
  std::string_view s = trimmed;
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

std::vector<std::string> openable_arguments(const std::vector<std::string>& argv,
                                            const std::string& working_dir) {
  std::vector<std::string> kept;
  for (size_t i = 1; i < argv.size(); ++i) {
    fs::path argument = clean_open_argument(argv[i]);
    if (argument.empty()) continue;
    if (auto path = absolute_open_path(argument, working_dir)) keep_openable(kept, path->native());
  }
  return kept;
}

std::optional<std::string> url_to_local_path(std::string_view url) {
  std::string text(url);
  GError* error = nullptr;
  // The encoded flag leaves percent escapes in the path, so the step below decodes them exactly
  // once: "%2541" becomes "%41", not "A".
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
      g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &error), g_uri_unref);
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  const char* host = g_uri_get_host(uri.get());
  if (host && *host && !ascii_iequals(host, "localhost")) return std::nullopt;
  const char* path = g_uri_get_path(uri.get());
  // Refuses URLs without a rooted path, such as "mailto:a".
  if (!path || path[0] != '/') return std::nullopt;
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
      g_uri_unescape_bytes(path, -1, nullptr, nullptr), g_bytes_unref);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return std::string(data ? data : "", size);
}

std::vector<std::string> open_request_paths(const std::vector<std::string>& urls) {
  std::vector<std::string> kept;
  for (const auto& url : urls) {
    auto local = url_to_local_path(url);
    if (!local) continue;
    // The path already begins with "/", so the base isn't used.
    if (auto path = absolute_open_path(*local, "/")) keep_openable(kept, path->native());
  }
  return kept;
}

void bring_main_window_forward(App& app) {
  if (app.window_exists("main")) app.show_and_focus_window("main");
}

void deliver_open_paths(App& app, PendingOpenPaths& pending,
                        const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  // Stored before the event goes out, so a page that reacts at once finds the new list.
  pending.paths.with([&](std::vector<std::string>& list) { list = paths; });
  // The replace handler puts a substitute character for invalid UTF-8, where the default would
  // throw.
  app.emit_all("open-files", json(paths).dump(-1, ' ', false, json::error_handler_t::replace));
}

std::vector<std::string> take_open_paths(PendingOpenPaths& pending) {
  // Reading and emptying happen in one locked step, so two callers can't both get the same paths.
  auto taken =
      pending.paths.with([](std::vector<std::string>& list) { return std::exchange(list, {}); });
  return taken ? std::move(*taken) : std::vector<std::string>{};
}

std::optional<std::string> take_window_open_path(PendingWindowOpenPaths& pending,
                                                 const std::string& label) {
  // Two optionals are nested here: the outer is empty when the lock is broken, the inner when the
  // label has no entry.
  auto taken = pending.paths.with(
      [&](std::map<std::string, std::string>& map) -> std::optional<std::string> {
        auto it = map.find(label);
        if (it == map.end()) return std::nullopt;
        std::string path = std::move(it->second);
        map.erase(it);
        return path;
      });
  return taken ? std::move(*taken) : std::nullopt;
}

void on_second_instance(App& app, ManagedStates& states, const std::vector<std::string>& argv,
                        const std::string& working_dir) {
  // Comes forward even when no argument names an openable file, unlike an open request.
  bring_main_window_forward(app);
  deliver_open_paths(app, states.pending_open_paths, openable_arguments(argv, working_dir));
}

void handle_open_request(App& app, ManagedStates& states, const std::vector<std::string>& urls) {
  auto paths = open_request_paths(urls);
  // Tested before the window is touched, so a request without openable files leaves it where it
  // is.
  if (paths.empty()) return;
  bring_main_window_forward(app);
  deliver_open_paths(app, states.pending_open_paths, paths);
}

void register_open_paths_commands(CommandTable& table) {
  table.add("take_open_paths", [](Call& call) -> Result<Answer> {
    return json_answer(json(take_open_paths(call.states().pending_open_paths)));
  });
  table.add("take_window_open_path", [](Call& call) -> Result<Answer> {
    // The label comes from the request, not from the arguments, so the call takes the path of the
    // window it was made for. A repeated call answers null unless a new path was stored.
    auto path =
        take_window_open_path(call.states().pending_window_open_paths, call.request.window_label);
    return path ? json_answer(json(*path)) : null_answer();
  });
}

}  // namespace mv
