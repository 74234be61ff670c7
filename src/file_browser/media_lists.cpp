/*
 * Lists a folder's images or audio files for the page and runs the media picker. A list command
 * takes its path argument to list_media_folder, which finds the folder, filters its entries by
 * extension and type and sorts them, and the result leaves as JSON. The picker passes the dialog's
 * answer through local_path_of, so its callers get a local path in valid UTF-8, none on cancel, or
 * an error. Registration ties both flows to the command table, and the only shared data are
 * constant texts and extension lists.
 */
#include "file_browser/media_lists.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "core/dispatcher.h"
#include "core/messages.h"
#include "core/path_parts.h"
#include "core/text.h"
#include "file_browser/media_kinds.h"
#include "file_browser/name_order.h"

namespace mv {

namespace fs = std::filesystem;

namespace {

constexpr Msg kNoFolder{"Couldn't determine the folder", "フォルダを特定できません"};
constexpr Msg kListFolderNotFound{"Folder not found", "フォルダが見つかりません"};
constexpr Msg kListCantReadFolder{"Couldn't read the folder: {}", "フォルダを読めません: {}"};
constexpr Msg kCantResolvePick{"Couldn't resolve the selected file path",
                               "選択したファイルパスを解決できません"};
constexpr Msg kPickTitle{"Open video / audio / image", "動画 / 音声 / 画像を開く"};

// These three lists hold the same extensions as the arrays in media_kinds.cpp, in the order the
// dialog shows them. A format added in one place needs the other too, or the dialog and the
// extension tests disagree.
const std::vector<std::string> kVideoOrder = {"mp4", "m4v", "webm", "ogv", "mov", "mkv", "avi",
                                              "wmv", "flv", "m2ts", "mts", "3gp", "mpg", "mpeg"};
const std::vector<std::string> kAudioOrder = {"mp3", "m4a", "aac",  "wav", "flac",
                                              "ogg", "oga", "opus", "wma"};
const std::vector<std::string> kImageOrder = {"jpg", "jpeg", "png",  "webp", "gif",
                                              "svg", "heic", "heif", "avif"};

ordered_json entries_json(const std::vector<MediaFileEntry>& entries, bool with_duration) {
  ordered_json list = ordered_json::array();
  for (const auto& e : entries) {
    ordered_json item;
    item["path"] = lossy_utf8(e.path);
    item["name"] = lossy_utf8(e.name);
    // Durations are measured by the page.
    if (with_duration) item["duration"] = nullptr;
    list.push_back(std::move(item));
  }
  return list;
}

// The dialog answers a path; a file URL is turned into one.
Result<std::optional<std::string>> local_path_of(std::optional<std::string> picked) {
  if (picked && !picked->empty() && picked->front() != '/') {
    GError* error = nullptr;
    std::unique_ptr<char, decltype(&g_free)> path(
        g_filename_from_uri(picked->c_str(), nullptr, &error), &g_free);
    if (error) g_error_free(error);
    if (!path) return err(localized(kCantResolvePick));
    // Copies the text into the string before `path` frees GLib's buffer at the end of the block.
    picked = path.get();
  }
  // Sent on as text, a name that isn't would name another file.
  if (picked && !is_valid_utf8(*picked)) return err(localized(kInvalidPath));
  return picked;
}

void add_list_command(CommandTable& table, const char* name, bool (*kind)(std::string_view),
                      bool with_duration) {
  // `kind` and `with_duration` are captured by value because the handler runs after this function
  // has returned.
  table.add(name, [kind, with_duration](Call& call) -> Result<Answer> {
    const std::string path = call.args.text("path");
    auto entries = call.blocking([&] { return list_media_folder(path, kind); });
    if (!entries) return std::move(entries).take_error();
    return json_answer(entries_json(*entries, with_duration));
  });
}

}  // namespace

Result<std::vector<MediaFileEntry>> list_media_folder(const std::string& path,
                                                      bool (*kind)(std::string_view ext)) {
  std::string folder = path;
  // A path that isn't a folder stands for its parent, so the page can pass the file it is showing:
  // "/pics/a.jpg" lists "/pics". The file itself isn't checked, only that the parent is a folder.
  if (!is_folder_followed(path)) {
    auto parent = path_parent(path);
    if (!parent || parent->empty()) return err(localized(kNoFolder));
    folder = std::move(*parent);
    if (!is_folder_followed(folder)) return err(localized(kListFolderNotFound));
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return err(localized(kListCantReadFolder, os_error_text(ec.value())));
  std::vector<MediaFileEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A read error midway ends the listing without failing it; the entries gathered so far are
    // sorted and answered. Only a folder that can't be opened is an error.
    if (ec) break;
    std::string name = it->path().filename().native();
    auto ext = path_extension(name);
    // The name is tested first, so files of other kinds are dropped before their type is asked
    // for.
    if (!ext || !kind(*ext)) continue;
    // A separate error code keeps one unreadable entry, such as a broken link, from ending the
    // whole loop through `ec`.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    // The braces evaluate left to right, so join_name reads `name` before it is moved from.
    // Swapping the two fields would break this.
    entries.push_back({join_name(folder, name), std::move(name)});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const MediaFileEntry& a, const MediaFileEntry& b) {
                     return natural_name_less(a.name, b.name);
                   });
  return entries;
}

std::vector<FileFilter> media_file_filters() {
  // The first filter joins all three lists, so a file of any kind can be picked without switching
  // filters.
  std::vector<std::string> media = kVideoOrder;
  media.insert(media.end(), kAudioOrder.begin(), kAudioOrder.end());
  media.insert(media.end(), kImageOrder.begin(), kImageOrder.end());
  return {
      {localized({"Media", "メディア"}), media},
      {localized({"Images", "画像"}), kImageOrder},
      {localized({"Audio", "音声"}), kAudioOrder},
      {localized({"Video", "動画"}), kVideoOrder},
  };
}

Result<std::optional<std::string>> pick_media_file_dialog(App& app,
                                                          const std::string& parent_label) {
  auto picked = app.pick_file(parent_label, localized(kPickTitle), media_file_filters());
  if (!picked) return std::move(picked).take_error();
  return local_path_of(std::move(*picked));
}

void register_media_list_commands(CommandTable& table) {
  add_list_command(table, "list_image_files", &is_image_extension, false);
  add_list_command(table, "list_audio_files", &is_audio_extension, true);
  table.refuse_nul_paths("list_image_files", {{"path", kListFolderNotFound}});
  table.refuse_nul_paths("list_audio_files", {{"path", kListFolderNotFound}});
  table.add("pick_media_file", [](Call& call) -> Result<Answer> {
    const std::string parent = call.request.window_label;
    auto picked = call.blocking([&] { return pick_media_file_dialog(call.app(), parent); });
    if (!picked) return std::move(picked).take_error();
    // Three outcomes stay apart here: an error is passed on, a cancel answers null, and a pick
    // answers the path as a JSON string.
    if (!*picked) return null_answer();
    return json_answer(json(**picked));
  });
}

}  // namespace mv
