#include "lib/browser.h"

#include <algorithm>
#include <array>
#include <set>

#include "lib/app.h"
#include "lib/dispatcher.h"
#include "lib/media_kinds.h"
#include "lib/messages.h"
#include "lib/name_order.h"
#include "lib/path_parts.h"
#include "lib/text.h"
#include "platform/folders.h"
#include "platform/user_dirs.h"

namespace mv {

namespace fs = std::filesystem;

namespace {

constexpr Msg kDesktopNotFound{"Desktop folder not found", "デスクトップフォルダが見つかりません"};
constexpr Msg kFolderNotFound{"Folder not found", "フォルダが見つかりません"};
constexpr Msg kCantReadFolder{"Couldn't read the folder: {}", "フォルダを読めません: {}"};
constexpr Msg kFileNotFound{"File not found", "ファイルが見つかりません"};

struct Favorite {
  const char* id;
  Msg label;
  platform::UserDir dir;
  const char* folder;  // the folder's name in the home folder when user-dirs names none
};

constexpr std::array<Favorite, 6> kFavorites = {{
    {"desktop", {"Desktop", "デスクトップ"}, platform::UserDir::Desktop, "Desktop"},
    {"downloads", {"Downloads", "ダウンロード"}, platform::UserDir::Downloads, "Downloads"},
    {"documents", {"Documents", "書類"}, platform::UserDir::Documents, "Documents"},
    {"pictures", {"Pictures", "ピクチャ"}, platform::UserDir::Pictures, "Pictures"},
    {"music", {"Music", "ミュージック"}, platform::UserDir::Music, "Music"},
    {"movies", {"Movies", "ムービー"}, platform::UserDir::Videos, "Movies"},
}};

bool is_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

void add_favorite_place(BrowserPlaces& out, const Favorite& fav) {
  BrowserPlace place{fav.id, localized(fav.label), std::nullopt, "favorites", false};
  if (auto folder = platform::user_dir(fav.dir, fav.folder); folder && is_folder(*folder)) {
    place.path = lossy_utf8(*folder);
    place.available = true;
  }
  out.places.push_back(std::move(place));
}

struct Volume {
  std::string name, path;
};

void sort_volume_places(std::vector<Volume>& volumes) {
  std::stable_sort(volumes.begin(), volumes.end(), [](const Volume& a, const Volume& b) {
    return ascii_ci_name_less(a.name, b.name);
  });
}

std::vector<Volume> list_volumes() {
  std::vector<Volume> volumes;
  for (const auto& root : platform::volume_roots()) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().native();
      std::string full = join_name(root, name);
      if (is_hidden_name(name) || !is_folder(full)) continue;
      volumes.push_back({std::move(name), std::move(full)});
    }
  }
  sort_volume_places(volumes);
  return volumes;
}

ordered_json place_json(const BrowserPlace& p) {
  ordered_json j;
  j["id"] = p.id;
  j["label"] = p.label;
  j["path"] = p.path ? ordered_json(*p.path) : ordered_json(nullptr);
  j["group"] = p.group;
  j["available"] = p.available;
  return j;
}

// A JSON string of UTF-8 text, escaped as the JSON writer does.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Written directly: a listing can hold a hundred thousand entries.
std::string listing_json_text(const BrowserListing& listing) {
  std::string out;
  out.reserve(64 + listing.entries.size() * (listing.path.size() * 2 + 64));
  out += "{\"path\":";
  append_json_string(out, lossy_utf8(listing.path));
  out += ",\"parent\":";
  if (listing.parent) {
    append_json_string(out, lossy_utf8(*listing.parent));
  } else {
    out += "null";
  }
  out += ",\"entries\":[";
  bool first = true;
  for (const auto& e : listing.entries) {
    out += first ? "{\"path\":" : ",{\"path\":";
    first = false;
    append_json_string(out, lossy_utf8(e.path));
    out += ",\"name\":";
    append_json_string(out, lossy_utf8(e.name));
    out += e.is_dir ? ",\"kind\":\"dir\",\"size_bytes\":" : ",\"kind\":\"file\",\"size_bytes\":";
    out += e.size_bytes ? std::to_string(*e.size_bytes) : "null";
    out += '}';
  }
  out += "]}";
  return out;
}

bool browser_extension_of(std::string_view path) {
  auto ext = path_extension(path);
  return ext && is_browser_extension(*ext);
}

}  // namespace

bool is_browser_extension(std::string_view ext) {
  if (is_video_extension(ext) || is_audio_extension(ext) || is_image_extension(ext)) return true;
  if (ext.size() != 3) return false;
  std::string lower(ext);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "zip" || lower == "txt" || lower == "cur";
}

bool is_browser_file(const fs::path& path) {
  return browser_extension_of(path.native()) && is_regular_file_followed(path);
}

BrowserPlaces list_browser_places() {
  BrowserPlaces out;
  out.platform = "linux";
  for (const auto& fav : kFavorites) add_favorite_place(out, fav);
  std::set<std::string> ids;
  for (auto& v : list_volumes()) {
    std::string name = lossy_utf8(v.name);
    // The same name may be mounted under both roots; ids stay unique.
    std::string id = "volume-" + name;
    for (int n = 2; ids.count(id); ++n) id = "volume-" + name + "-" + std::to_string(n);
    ids.insert(id);
    out.places.push_back({id, name, lossy_utf8(v.path), "devices", true});
  }
  return out;
}

Result<std::string> desktop_folder() {
  if (auto desktop = platform::user_dir(platform::UserDir::Desktop, "Desktop");
      desktop && is_folder(*desktop)) {
    return *desktop;
  }
  // Desktops are optional here: a session without one opens the home folder.
  if (auto home = platform::home_dir(); home && is_folder(*home)) return *home;
  return err(localized(kDesktopNotFound));
}

Result<BrowserListing> read_browser_dir(const std::string& path, bool show_hidden) {
  std::string folder = path;
  if (trim_unicode_whitespace(path).empty()) {
    auto desktop = desktop_folder();
    if (!desktop) return std::move(desktop).take_error();
    folder = std::move(*desktop);
  }
  if (!is_folder(folder)) return err(localized(kFolderNotFound));

  BrowserListing listing;
  listing.parent = path_parent(folder);
  if (listing.parent && listing.parent->empty()) listing.parent.reset();

  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return err(localized(kCantReadFolder, os_error_text(ec.value())));
  std::vector<BrowserEntry> dirs, files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::string name = entry.path().filename().native();
    if (!show_hidden && is_hidden_name(name)) continue;
    std::error_code type_ec;
    // The entry's own type comes from the listing; only links cost a metadata read here.
    if (entry.is_directory(type_ec)) {
      dirs.push_back({join_name(folder, name), std::move(name), true, std::nullopt});
      continue;
    }
    if (!browser_extension_of(name) || !entry.is_regular_file(type_ec)) continue;
    BrowserEntry file{join_name(folder, name), std::move(name), false, std::nullopt};
    std::error_code size_ec;
    auto size = entry.file_size(size_ec);
    if (!size_ec) file.size_bytes = static_cast<std::uint64_t>(size);
    files.push_back(std::move(file));
  }
  auto by_name = [](const BrowserEntry& a, const BrowserEntry& b) {
    return natural_name_less(a.name, b.name);
  };
  std::sort(dirs.begin(), dirs.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  listing.entries = std::move(dirs);
  listing.entries.insert(listing.entries.end(), std::make_move_iterator(files.begin()),
                         std::make_move_iterator(files.end()));
  listing.path = std::move(folder);
  return listing;
}

Status allow_video(App& app, const std::string& path) {
  if (!is_regular_file_followed(path)) return err(localized(kFileNotFound));
  if (auto granted = app.allow_asset_file(path); !granted) return granted;
  if (auto parent = path_parent(path); parent && !parent->empty()) {
    (void)app.allow_asset_folder(*parent);
  }
  return ok_status();
}

void register_browser_commands(CommandTable& table) {
  table.add("list_browser_places", [](Call&) -> Result<Answer> {
    auto places = list_browser_places();
    ordered_json j;
    j["platform"] = places.platform;
    ordered_json list = ordered_json::array();
    for (const auto& p : places.places) list.push_back(place_json(p));
    j["places"] = std::move(list);
    return json_answer(j);
  });
  table.add("get_desktop_path", [](Call&) -> Result<Answer> {
    auto desktop = desktop_folder();
    if (!desktop) return std::move(desktop).take_error();
    return json_answer(json(lossy_utf8(*desktop)));
  });
  table.add("list_browser_dir", [](Call& call) -> Result<Answer> {
    const std::string path = call.args.text("path");
    const bool show_hidden = call.args.opt_bool("showHidden").value_or(false);
    auto listing = call.blocking([&] { return read_browser_dir(path, show_hidden); });
    if (!listing) return std::move(listing).take_error();
    // A listing the pages cannot load from is still worth showing.
    (void)call.app().allow_asset_folder(listing->path);
    return Answer(JsonAnswer{listing_json_text(*listing)});
  });
  table.add("allow_video", [](Call& call) -> Result<Answer> {
    auto r = allow_video(call.app(), call.args.text("path"));
    if (!r) return std::move(r).take_error();
    return null_answer();
  });
  table.refuse_nul_paths("list_browser_dir", {{"path", kFolderNotFound}});
  table.refuse_nul_paths("allow_video", {{"path", kFileNotFound}});
}

}  // namespace mv
