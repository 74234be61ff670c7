#include "file_browser/browser.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <thread>

#include "core/app.h"
#include "core/dispatcher.h"
#include "core/messages.h"
#include "core/path_parts.h"
#include "core/text.h"
#include "file_browser/media_kinds.h"
#include "file_browser/name_order.h"
#include "platform/folder_listing.h"
#include "platform/folders.h"
#include "platform/processors.h"
#include "platform/system_folders.h"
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
};

constexpr std::array<Favorite, 6> kFavorites = {{
    {"desktop", {"Desktop", "デスクトップ"}, platform::UserDir::Desktop},
    {"downloads", {"Downloads", "ダウンロード"}, platform::UserDir::Downloads},
    {"documents", {"Documents", "書類"}, platform::UserDir::Documents},
    {"pictures", {"Pictures", "ピクチャ"}, platform::UserDir::Pictures},
    {"music", {"Music", "ミュージック"}, platform::UserDir::Music},
    {"movies", {"Movies", "ムービー"}, platform::UserDir::Videos},
}};

void add_favorite_place(BrowserPlaces& out, const Favorite& fav) {
  BrowserPlace place{fav.id, localized(fav.label), std::nullopt, "favorites", false};
  if (auto folder = platform::user_dir(fav.dir); folder && is_folder_followed(*folder)) {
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
      if (is_hidden_name(name) || !is_folder_followed(full)) continue;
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

// UTF-8 text escaped as the JSON writer does, without the quotes.
void append_json_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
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
}

// A JSON string of UTF-8 text.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  append_json_escaped(out, text);
  out += '"';
}

bool is_plain_text(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
  });
}

// Raw bytes as JSON text, without the quotes: plain printable ASCII as it is (no copy), anything
// else through the UTF-8 repair and escapes into `room`.
std::string_view json_bytes(std::string_view bytes, std::string& room) {
  if (is_plain_text(bytes)) return bytes;
  room.clear();
  append_json_escaped(room, lossy_utf8(bytes));
  return room;
}

bool browser_extension_of(std::string_view path) {
  auto ext = path_extension(path);
  return ext && is_browser_extension(*ext);
}

// Large folders are read by a few threads at once, from this many names on.
constexpr std::size_t kSliceFrom = 4096;
constexpr std::size_t kMaxThreads = 8;

// Helper threads kept for one listing, so that its rounds of work (the walk, each round of
// merges, the answer's slices) do not each start threads of their own.
class Crew {
 public:
  using Task = std::function<void(std::size_t)>;

  Crew() = default;
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  // Tasks not yet taken are dropped; the helpers finish the ones they run and are joined.
  ~Crew() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      count_ = next_;
    }
    wake_.notify_all();
  }

  // Starts helpers up to a thread per processor this process may use (at most kMaxThreads with
  // this one), fewer when the system has no more to give.
  void enlist() {
    const long usable = platform::usable_processor_count();
    const std::size_t threads =
        std::clamp<std::size_t>(usable > 0 ? static_cast<std::size_t>(usable) : 0, 1, kMaxThreads);
    try {
      while (helpers_.size() + 1 < threads) helpers_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      // Fewer helpers: the tasks wait for those there are and for this thread.
    }
  }

  // The threads that run a round: the helpers and this one.
  std::size_t threads() const { return helpers_.size() + 1; }

  // Hands task(0) .. task(count - 1) to the helpers; finish() or wait() ends the round.
  void start(std::size_t count, Task task) {
    {
      std::lock_guard lock(mutex_);
      task_ = std::move(task);
      count_ = count;
      next_ = 0;
    }
    wake_.notify_all();
  }

  // Runs the tasks no helper has taken on this thread, then waits for the others.
  void finish() {
    std::unique_lock lock(mutex_);
    while (next_ < count_) run_next(lock);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

  // Drops the tasks no helper has taken and waits for the others.
  void wait() {
    std::unique_lock lock(mutex_);
    count_ = next_;
    idle_.wait(lock, [&] { return running_ == 0; });
  }

  void run(std::size_t count, Task task) {
    start(count, std::move(task));
    finish();
  }

 private:
  void run_next(std::unique_lock<std::mutex>& lock) {
    const std::size_t i = next_++;
    ++running_;
    lock.unlock();
    // The task is only replaced once a round is over.
    task_(i);
    lock.lock();
    if (--running_ == 0) idle_.notify_all();
  }

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || next_ < count_; });
      if (next_ >= count_) return;
      run_next(lock);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  Task task_;
  std::size_t count_ = 0, next_ = 0, running_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> helpers_;  // last: joined before the rest goes
};

// An entry the listing keeps; its name lives in the walk's batches, its sort key (for names
// of ASCII only) in its batch's keys.
struct Found {
  const char* name = nullptr;
  const char* key = nullptr;  // none: the name itself is compared
  std::uint32_t name_size = 0, key_at = 0, key_size = 0;
  bool has_key = false;
  bool is_dir = false;
  bool has_size = false;
  bool system_folder = false;  // neither deleted nor moved by any command
  bool is_link = false;        // a link: the commands act on the link alone
  std::uint64_t size = 0;

  std::string_view name_text() const { return {name, name_size}; }
};

// One read of the folder's names and the entries kept of them: folders, then files, each in
// natural order.
struct Batch {
  platform::NameBatch read;
  std::vector<Found> kept;
  std::string keys;
  std::size_t dirs = 0;
};

// A folder's kept entries: folders, then files, each in natural order.
struct FolderWalk {
  std::string path;
  std::optional<std::string> parent;
  std::deque<Batch> batches;
  std::vector<const Found*> entries;
};

bool by_name(const Found& a, const Found& b) {
  if (a.key && b.key) {
    const int c = std::memcmp(a.key, b.key, std::min(a.key_size, b.key_size));
    if (c != 0) return c < 0;
    if (a.key_size != b.key_size) return a.key_size < b.key_size;
    return a.name_text() < b.name_text();
  }
  return natural_name_less(a.name_text(), b.name_text());
}

bool by_name_of(const Found* a, const Found* b) {
  return by_name(*a, *b);
}

// One listed name as a folder or file entry, or nothing. The listing's own type is trusted for
// folders; everything else is read with links followed, and an entry gone since the listing is
// left out.
std::optional<Found> found_entry(const platform::OpenFolder& opened,
                                 const platform::NameBatch::Name& n) {
  using platform::ListedKind;
  const std::string_view name(n.name, n.size);
  Found found{.name = n.name, .name_size = n.size};
  if (n.kind == ListedKind::Other) return std::nullopt;
  if (n.kind == ListedKind::Folder) {
    found.is_dir = true;
    return found;
  }
  // Regular files that the browser does not show cost no metadata read.
  if (n.kind == ListedKind::Regular && !browser_extension_of(name)) return std::nullopt;
  const platform::EntryInfo info = opened.info(n.name);
  if (info.error != 0) {
    if (n.kind == ListedKind::Unknown || info.error == ENOENT || info.error == ENOTDIR) {
      return std::nullopt;
    }
    // A listed file whose metadata cannot be read is still shown, without a size.
    return found;
  }
  found.is_dir = info.is_folder;
  found.is_link = info.is_link;
  if (found.is_dir) return found;
  if (!info.is_regular || !browser_extension_of(name)) return std::nullopt;
  found.has_size = true;
  found.size = info.size;
  return found;
}

// Keeps the batch's entries, folders first, each part sorted. Its lists are sized once, for an
// entry per name and for the longest keys the names can have (a digit run of a name adds at
// most three bytes to its key), so they are never copied to grow; room never written costs
// no memory.
void keep_entries(const platform::OpenFolder& opened, bool show_hidden, Batch& batch) {
  const auto& names = batch.read.names;
  std::size_t name_bytes = 0;
  for (const auto& n : names) name_bytes += n.size;
  batch.kept.reserve(names.size());
  batch.keys.reserve(name_bytes * 5 / 2 + names.size() * 2);
  for (const auto& n : names) {
    if (!show_hidden && is_hidden_name(std::string_view(n.name, n.size))) continue;
    auto found = found_entry(opened, n);
    if (!found) continue;
    const std::size_t at = batch.keys.size();
    if (at <= UINT32_MAX && append_natural_key(found->name_text(), batch.keys)) {
      found->has_key = true;
      found->key_at = static_cast<std::uint32_t>(at);
      found->key_size = static_cast<std::uint32_t>(batch.keys.size() - at);
    }
    batch.kept.push_back(*found);
  }
  for (auto& e : batch.kept) {
    if (e.has_key) e.key = batch.keys.data() + e.key_at;
  }
  const auto files =
      std::partition(batch.kept.begin(), batch.kept.end(), [](const Found& e) { return e.is_dir; });
  batch.dirs = static_cast<std::size_t>(files - batch.kept.begin());
  std::sort(batch.kept.begin(), files, by_name);
  std::sort(files, batch.kept.end(), by_name);
}

// Sorted runs side by side in `items`, the i-th ending at ends[i], merged into one: pair by
// pair into `spare` (as long as `items`) and back, the pairs of a round at once when large.
void merge_runs(Crew& crew, std::span<const Found*> items, std::span<const Found*> spare,
                std::vector<std::size_t> ends) {
  std::span<const Found*> from = items, to = spare;
  while (ends.size() > 1) {
    crew.run(ends.size() / 2, [&](std::size_t pair) {
      const std::size_t begin = pair == 0 ? 0 : ends[2 * pair - 1];
      const std::size_t middle = ends[2 * pair], end = ends[2 * pair + 1];
      std::merge(from.begin() + begin, from.begin() + middle, from.begin() + middle,
                 from.begin() + end, to.begin() + begin, by_name_of);
    });
    std::vector<std::size_t> next;
    for (std::size_t i = 1; i < ends.size(); i += 2) next.push_back(ends[i]);
    if (ends.size() % 2) {
      const std::size_t begin = ends[ends.size() - 2];
      std::copy(from.begin() + begin, from.end(), to.begin() + begin);
      next.push_back(ends.back());
    }
    ends = std::move(next);
    std::swap(from, to);
  }
  if (from.data() != items.data()) std::copy(from.begin(), from.end(), items.begin());
}

// The batches' kept entries, folders then files, each in natural order.
std::vector<const Found*> ordered_entries(Crew& crew, const std::deque<Batch>& batches) {
  std::size_t dirs = 0, count = 0;
  for (const auto& b : batches) {
    dirs += b.dirs;
    count += b.kept.size();
  }
  std::vector<const Found*> out(count);
  std::vector<std::size_t> dir_ends, file_ends;
  std::size_t dir_at = 0, file_at = dirs;
  for (const auto& b : batches) {
    for (std::size_t i = 0; i < b.kept.size(); ++i) {
      out[i < b.dirs ? dir_at++ : file_at++] = &b.kept[i];
    }
    if (b.dirs > 0) dir_ends.push_back(dir_at);
    if (b.kept.size() > b.dirs) file_ends.push_back(file_at - dirs);
  }
  const auto spare = std::make_unique_for_overwrite<const Found*[]>(count);
  const std::span<const Found*> items(out), room(spare.get(), count);
  merge_runs(crew, items.first(dirs), room.first(dirs), std::move(dir_ends));
  merge_runs(crew, items.subspan(dirs), room.subspan(dirs), std::move(file_ends));
  return out;
}

// Reads the folder's names in batches and, once it is large, hands the batches to the crew's
// helpers, which read the metadata while the rest of the names are still being read.
void walk_entries(const platform::OpenFolder& opened, bool show_hidden, Crew& crew,
                  FolderWalk& walk) {
  struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::size_t next = 0;
    bool read_all = false;

    void close() {
      {
        std::lock_guard lock(mutex);
        read_all = true;
      }
      ready.notify_all();
    }
  } queue;
  auto take = [&]() -> Batch* {
    std::unique_lock lock(queue.mutex);
    queue.ready.wait(lock, [&] { return queue.next < walk.batches.size() || queue.read_all; });
    return queue.next < walk.batches.size() ? &walk.batches[queue.next++] : nullptr;
  };
  auto work = [&] {
    while (auto* batch = take()) keep_entries(opened, show_hidden, *batch);
  };
  // However the reading thread leaves, the helpers learn that no more batches come, and are
  // done with the queue before it goes.
  struct Closing {
    Queue& queue;
    Crew& crew;
    ~Closing() {
      queue.close();
      crew.wait();
    }
  };
  {
    const Closing closing{queue, crew};
    auto reader = opened.reader();
    std::size_t listed = 0;
    bool spread = false;
    for (auto read = reader.next(); !read.names.empty(); read = reader.next()) {
      listed += read.names.size();
      {
        std::lock_guard lock(queue.mutex);
        walk.batches.emplace_back().read = std::move(read);
      }
      queue.ready.notify_one();
      if (spread || listed < kSliceFrom) continue;
      spread = true;
      crew.enlist();
      crew.start(crew.threads() - 1, [&](std::size_t) { work(); });
    }
    queue.close();
    work();
    crew.finish();
  }
  walk.entries = ordered_entries(crew, walk.batches);
}

// Marks the folders the file operations refuse (the home folder, a mounted drive, and what holds
// one; all of them where that can't be told), so that the page offers no delete for them. A link
// is an entry of its own, never refused.
void mark_system_folders(FolderWalk& walk) {
  const auto marks = platform::SystemFolderMarks::of(walk.path);
  for (auto& batch : walk.batches) {
    for (std::size_t i = 0; i < batch.dirs; ++i) {
      Found& found = batch.kept[i];
      found.system_folder = !found.is_link && (!marks || marks->marks(found.name_text()));
    }
  }
}

Result<FolderWalk> walk_browser_dir(const std::string& path, bool show_hidden, Crew& crew) {
  FolderWalk walk;
  walk.path = path;
  if (trim_unicode_whitespace(path).empty()) {
    auto desktop = desktop_folder();
    if (!desktop) return std::move(desktop).take_error();
    walk.path = std::move(*desktop);
  }
  if (!is_folder_followed(walk.path)) return err(localized(kFolderNotFound));
  walk.parent = path_parent(walk.path);
  if (walk.parent && walk.parent->empty()) walk.parent.reset();
  auto opened = platform::OpenFolder::open(walk.path);
  if (!opened) return err(localized(kCantReadFolder, opened.error()));
  walk_entries(*opened, show_hidden, crew, walk);
  mark_system_folders(walk);
  return walk;
}

// Every entry's path is the folder's path and its name. When the folder's part is valid UTF-8,
// its escaped text is the same before every name and is made once.
struct PathPrefix {
  std::string folder;
  std::optional<std::string> escaped;
};

PathPrefix path_prefix(const std::string& folder) {
  PathPrefix out{folder, std::nullopt};
  const std::string joined = join_name(folder, "");
  if (is_valid_utf8(joined)) {
    out.escaped.emplace();
    append_json_escaped(*out.escaped, joined);
  }
  return out;
}

// Where an entry's text goes: counted first, then written in place.
struct TextSize {
  std::size_t size = 0;
  void put(std::string_view text) { size += text.size(); }
};

struct TextAt {
  char* at;
  void put(std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
};

// The entries' JSON objects, each after a comma but the listing's first. An entry whose path
// isn't valid UTF-8 is marked: its text may be another entry's path, so the pages show it but
// act on nothing through it.
template <class Out>
void put_entries_json(Out& out, const PathPrefix& prefix, std::span<const Found* const> entries,
                      bool first) {
  std::string name_room, path_room;
  for (const Found* e : entries) {
    out.put(first ? "{\"path\":\"" : ",{\"path\":\"");
    first = false;
    const std::string_view name = json_bytes(e->name_text(), name_room);
    if (prefix.escaped) {
      out.put(*prefix.escaped);
      out.put(name);
    } else {
      out.put(json_bytes(join_name(prefix.folder, e->name_text()), path_room));
    }
    out.put("\",\"name\":\"");
    out.put(name);
    out.put(e->is_dir ? "\",\"kind\":\"dir\",\"size_bytes\":"
                      : "\",\"kind\":\"file\",\"size_bytes\":");
    if (e->has_size) {
      char digits[24];
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, e->size);
      out.put({digits, end});
    } else {
      out.put("null");
    }
    const std::string_view bytes = e->name_text();
    if (!prefix.escaped || (!is_plain_text(bytes) && !is_valid_utf8(bytes))) {
      out.put(",\"invalid_name\":true");
    }
    if (e->system_folder) out.put(",\"system_folder\":true");
    if (e->is_link) out.put(",\"link\":true");
    out.put("}");
  }
}

// Written directly, the entries of a large listing in slices at once: each slice's size is
// counted first, so every slice is written in its place in the one answer.
std::string listing_json_text(Crew& crew, const FolderWalk& walk) {
  const PathPrefix prefix = path_prefix(walk.path);
  std::string head = "{\"path\":";
  append_json_string(head, lossy_utf8(walk.path));
  head += ",\"parent\":";
  if (walk.parent) {
    append_json_string(head, lossy_utf8(*walk.parent));
  } else {
    head += "null";
  }
  head += ",\"entries\":[";
  constexpr std::string_view tail = "]}";

  const std::span<const Found* const> entries(walk.entries);
  const std::size_t slices = entries.size() < kSliceFrom ? 1 : crew.threads();
  auto slice = [&](std::size_t i) {
    const std::size_t from = entries.size() * i / slices;
    return entries.subspan(from, entries.size() * (i + 1) / slices - from);
  };
  std::vector<std::size_t> starts(slices + 1);
  crew.run(slices, [&](std::size_t i) {
    TextSize size;
    put_entries_json(size, prefix, slice(i), i == 0);
    starts[i + 1] = size.size;
  });
  starts[0] = head.size();
  for (std::size_t i = 1; i <= slices; ++i) starts[i] += starts[i - 1];

  std::string out(starts[slices] + tail.size(), '\0');
  std::memcpy(out.data(), head.data(), head.size());
  crew.run(slices, [&](std::size_t i) {
    TextAt at{out.data() + starts[i]};
    put_entries_json(at, prefix, slice(i), i == 0);
  });
  std::memcpy(out.data() + starts[slices], tail.data(), tail.size());
  return out;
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
  if (auto desktop = platform::user_dir(platform::UserDir::Desktop);
      desktop && is_folder_followed(*desktop)) {
    return *desktop;
  }
  // Desktops are optional here: a session without one opens the home folder.
  if (auto home = platform::home_dir(); home && is_folder_followed(*home)) return *home;
  return err(localized(kDesktopNotFound));
}

Result<BrowserListing> read_browser_dir(const std::string& path, bool show_hidden) {
  Crew crew;
  auto walk = walk_browser_dir(path, show_hidden, crew);
  if (!walk) return std::move(walk).take_error();
  BrowserListing listing;
  listing.entries.reserve(walk->entries.size());
  for (const Found* e : walk->entries) {
    listing.entries.push_back({join_name(walk->path, e->name_text()), std::string(e->name_text()),
                               e->is_dir, e->has_size ? std::optional(e->size) : std::nullopt,
                               e->system_folder, e->is_link});
  }
  listing.path = std::move(walk->path);
  listing.parent = std::move(walk->parent);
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
    auto listing = call.blocking([&]() -> Result<std::pair<std::string, std::string>> {
      Crew crew;
      auto walk = walk_browser_dir(path, show_hidden, crew);
      if (!walk) return std::move(walk).take_error();
      std::string text = listing_json_text(crew, *walk);
      return std::pair(std::move(walk->path), std::move(text));
    });
    if (!listing) return std::move(listing).take_error();
    // A listing the pages cannot load from is still worth showing.
    (void)call.app().allow_asset_folder(listing->first);
    return Answer(JsonAnswer{std::move(listing->second)});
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
