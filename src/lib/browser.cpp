/*
 * Lists the places and folders of the file browser and opens the asset scope for what the pages
 * load. A folder listing runs from raw names through the hidden-name filter to slices that are
 * read and sorted in parallel, then merged and written as JSON text. Paths and names stay raw
 * bytes while they are used on the file system and are repaired to UTF-8 only on the way out. The
 * commands at the end wrap these functions, and granting a listed folder to the asset scope
 * happens after the listing succeeds.
 */
#include "lib/browser.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <set>
#include <span>
#include <system_error>
#include <thread>

#include "lib/app.h"
#include "lib/dispatcher.h"
#include "lib/media_kinds.h"
#include "lib/messages.h"
#include "lib/name_order.h"
#include "lib/path_parts.h"
#include "lib/text.h"
#include "platform/folder_listing.h"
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

// Follows links, so a link to a folder counts. The error_code overload makes a missing or
// unreadable path answer false instead of throwing.
bool is_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The place is added even when its folder is missing: it then has no path and available stays
// false, so the page still receives all the favorites in their fixed order.
void add_favorite_place(BrowserPlaces& out, const Favorite& fav) {
  BrowserPlace place{fav.id, localized(fav.label), std::nullopt, "favorites", false};
  if (auto folder = platform::user_dir(fav.dir, fav.folder); folder && is_folder(*folder)) {
    place.path = lossy_utf8(*folder);
    place.available = true;
  }
  out.places.push_back(std::move(place));
}

// Both fields hold the raw bytes from the file system; list_browser_places repairs them for
// display.
struct Volume {
  std::string name, path;
};

// The stable sort keeps names that compare equal in the order they were found, so the same name
// under two roots keeps the order of the roots, and with it its numbered id.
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
    // A root that does not exist or cannot be opened is skipped; the other roots are still listed.
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // A failed step ends this root only, and the volumes found so far are kept.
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
  // An absent path is written as null, so the key is present in every place.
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
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fall under the
    // control-character test below; the cast lets them pass through unchanged.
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

// Plain printable ASCII goes out as it is; anything else through the UTF-8 repair and escapes.
void append_json_text(std::string& out, std::string_view bytes) {
  const bool plain = std::all_of(bytes.begin(), bytes.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
  });
  if (!plain) {
    append_json_string(out, lossy_utf8(bytes));
    return;
  }
  out += '"';
  out.append(bytes);
  out += '"';
}

// Written directly: a listing can hold a hundred thousand entries.
std::string listing_json_text(const BrowserListing& listing) {
  std::string out;
  // Only an estimate that saves most regrowth: the folder's path length stands in for each entry's
  // path and name. The string still grows if it falls short.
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
    append_json_text(out, e.path);
    out += ",\"name\":";
    append_json_text(out, e.name);
    out += e.is_dir ? ",\"kind\":\"dir\",\"size_bytes\":" : ",\"kind\":\"file\",\"size_bytes\":";
    if (e.size_bytes) {
      // A 64-bit integer needs at most 20 characters, so the buffer always suffices and ec needs
      // no check.
      char digits[24];
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, *e.size_bytes);
      out.append(digits, end);
    } else {
      out += "null";
    }
    out += '}';
  }
  out += "]}";
  return out;
}

// A name without an extension is not a browser file.
bool browser_extension_of(std::string_view path) {
  auto ext = path_extension(path);
  return ext && is_browser_extension(*ext);
}

// Below this many names one slice on the calling thread does all the work.
constexpr std::size_t kSliceFrom = 4096;
// The thread count is clamped between 1 and this cap, because hardware_concurrency() may answer 0
// when it is unknown.
constexpr std::size_t kMaxSlices = 4;

// Folders and files stay apart through sorting and merging, so folders can be placed before files
// without the comparison having to know the kind.
struct SortedEntries {
  std::vector<BrowserEntry> dirs, files;
};

// Sorting and merging must share this one order: std::merge requires inputs already sorted by the
// comparison it is given.
bool by_name(const BrowserEntry& a, const BrowserEntry& b) {
  return natural_name_less(a.name, b.name);
}

// One listed name as a folder or file entry, or nothing. The listing's own type is trusted for
// folders; everything else is read with links followed, and an entry gone since the listing is
// left out.
std::optional<BrowserEntry> browser_entry(const platform::OpenFolder& opened,
                                          const std::string& folder, platform::ListedName&& n) {
  using platform::ListedKind;
  if (n.kind == ListedKind::Other) return std::nullopt;
  if (n.kind == ListedKind::Folder) {
    // Braced initializers run left to right, so the path is joined from n.name before the name is
    // moved out. Swapping the two would build the path from a moved-from string. The same holds
    // for the other entries below.
    return BrowserEntry{join_name(folder, n.name), std::move(n.name), true, std::nullopt};
  }
  // Regular files that the browser does not show cost no metadata read.
  if (n.kind == ListedKind::Regular && !browser_extension_of(n.name)) return std::nullopt;
  // What gets here is a regular file with a shown extension, or a name whose kind the listing did
  // not settle.
  const platform::EntryInfo info = opened.info(n.name);
  if (info.error != 0) {
    if (n.kind == ListedKind::Unknown || info.error == ENOENT || info.error == ENOTDIR) {
      return std::nullopt;
    }
    // A listed file whose metadata cannot be read is still shown, without a size.
    return BrowserEntry{join_name(folder, n.name), std::move(n.name), false, std::nullopt};
  }
  // Reached when the name leads to a folder the listing did not mark as one, such as a link to a
  // folder. It needs no extension.
  if (info.is_folder) {
    return BrowserEntry{join_name(folder, n.name), std::move(n.name), true, std::nullopt};
  }
  // The extension is tested again for names that were not listed as regular. It is taken from the
  // listed name, not from the target of a link.
  if (!info.is_regular || !browser_extension_of(n.name)) return std::nullopt;
  return BrowserEntry{join_name(folder, n.name), std::move(n.name), false, info.size};
}

// Consumes the names in its span, since each is moved into its entry. Slices handed to parallel
// calls must therefore not overlap.
SortedEntries sorted_entries(const platform::OpenFolder& opened, const std::string& folder,
                             std::span<platform::ListedName> names) {
  SortedEntries out;
  for (auto& n : names) {
    auto entry = browser_entry(opened, folder, std::move(n));
    if (!entry) continue;
    (entry->is_dir ? out.dirs : out.files).push_back(std::move(*entry));
  }
  std::sort(out.dirs.begin(), out.dirs.end(), by_name);
  std::sort(out.files.begin(), out.files.end(), by_name);
  return out;
}

// Takes both lists over and moves their entries. For names that compare equal, those of the first
// list come first.
std::vector<BrowserEntry> merge_sorted(std::vector<BrowserEntry> a, std::vector<BrowserEntry> b) {
  std::vector<BrowserEntry> out;
  out.reserve(a.size() + b.size());
  std::merge(std::make_move_iterator(a.begin()), std::make_move_iterator(a.end()),
             std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()),
             std::back_inserter(out), by_name);
  return out;
}

}  // namespace

bool is_browser_extension(std::string_view ext) {
  if (is_video_extension(ext) || is_audio_extension(ext) || is_image_extension(ext)) return true;
  // The three extensions below all have three letters, so any other length is settled without a
  // copy.
  if (ext.size() != 3) return false;
  std::string lower(ext);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "zip" || lower == "txt" || lower == "cur";
}

bool is_browser_file(const fs::path& path) {
  // The extension test needs no file access, so it goes first and spares the lookup for files that
  // are not shown.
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
    // Three volumes named USB get volume-USB, volume-USB-2 and volume-USB-3. Each candidate is
    // looked up again, since a volume may really be called USB-2. The test uses the repaired name,
    // as different raw names can repair to the same text.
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

// Fails when the folder is missing or cannot be opened; a single unreadable entry does not fail
// the listing.
Result<BrowserListing> read_browser_dir(const std::string& path, bool show_hidden) {
  std::string folder = path;
  // Trimming serves only this test: a blank path means the desktop folder, while any other path is
  // used exactly as given, outer spaces included.
  if (trim_unicode_whitespace(path).empty()) {
    auto desktop = desktop_folder();
    if (!desktop) return std::move(desktop).take_error();
    folder = std::move(*desktop);
  }
  if (!is_folder(folder)) return err(localized(kFolderNotFound));

  BrowserListing listing;
  listing.parent = path_parent(folder);
  // An empty parent is dropped, so the page gets null rather than an empty path.
  if (listing.parent && listing.parent->empty()) listing.parent.reset();

  auto opened = platform::OpenFolder::open(folder);
  if (!opened) return err(localized(kCantReadFolder, opened.error()));
  std::vector<platform::ListedName> names = opened->names();
  // Hidden names go before the slices are cut, so they cost no metadata read and do not count
  // towards the slicing threshold.
  if (!show_hidden) {
    std::erase_if(names, [](const platform::ListedName& n) { return is_hidden_name(n.name); });
  }

  // Large folders are read and sorted in a few slices at once, then merged.
  const std::size_t slices =
      names.size() < kSliceFrom
          ? 1
          : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxSlices);
  // Sized up front, so each worker writes only its own element and the vector never moves under
  // the threads.
  std::vector<SortedEntries> parts(slices);
  {
    // The jthreads join when this block ends. The merge below relies on that, as it reads parts
    // only after every worker is done.
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < slices; ++i) {
      auto work = [&, i] {
        // Neighbouring slices share a bound, so no name is lost or taken twice: 4097 names in four
        // slices split at 1024, 2048 and 3072, and the last slice gets 1025.
        const std::size_t from = names.size() * i / slices, to = names.size() * (i + 1) / slices;
        parts[i] = sorted_entries(*opened, folder, std::span(names).subspan(from, to - from));
      };
      // The calling thread takes the last slice itself, so a single slice starts no thread.
      if (i + 1 == slices) {
        work();
        continue;
      }
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        work();  // no thread to be had: this slice is read here
      }
    }
  }
  // Merges neighbours in rounds until one part is left: four become two, then one. There is at
  // least one slice, so parts[0] exists afterwards.
  while (parts.size() > 1) {
    std::vector<SortedEntries> merged;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
      merged.push_back({merge_sorted(std::move(parts[i].dirs), std::move(parts[i + 1].dirs)),
                        merge_sorted(std::move(parts[i].files), std::move(parts[i + 1].files))});
    }
    // With an odd count the last part has no partner and moves on to the next round unmerged;
    // three become two, then one.
    if (parts.size() % 2) merged.push_back(std::move(parts.back()));
    parts = std::move(merged);
  }
  listing.entries = std::move(parts[0].dirs);
  listing.entries.insert(listing.entries.end(), std::make_move_iterator(parts[0].files.begin()),
                         std::make_move_iterator(parts[0].files.end()));
  // The folder actually read, which for a blank request is the desktop or home folder.
  listing.path = std::move(folder);
  return listing;
}

// The file must exist and be granted, or the call fails.
Status allow_video(App& app, const std::string& path) {
  if (!is_regular_file_followed(path)) return err(localized(kFileNotFound));
  if (auto granted = app.allow_asset_file(path); !granted) return granted;
  // The folder grant is a bonus: its failure is ignored, because the file itself is already
  // allowed.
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
    // A Linux path may hold any bytes but a JSON string must be valid Unicode, so the path is
    // repaired first.
    return json_answer(json(lossy_utf8(*desktop)));
  });
  table.add("list_browser_dir", [](Call& call) -> Result<Answer> {
    const std::string path = call.args.text("path");
    const bool show_hidden = call.args.opt_bool("showHidden").value_or(false);
    auto listing = call.blocking([&] { return read_browser_dir(path, show_hidden); });
    if (!listing) return std::move(listing).take_error();
    // A listing the pages cannot load from is still worth showing.
    (void)call.app().allow_asset_folder(listing->path);
    // The text is already JSON and goes out as it is, without building a value tree for a large
    // folder.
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
