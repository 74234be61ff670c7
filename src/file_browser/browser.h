// The file browser's back end: places, the Desktop, folder listings and asset grants.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mv {

class App;
class CommandTable;

// Extensions the browser shows beside the media kinds.
bool is_browser_extension(std::string_view ext);
// A regular file (links followed) that is a media file or has the extension zip, txt or cur.
bool is_browser_file(const std::filesystem::path& path);

struct BrowserPlace {
  std::string id, label;
  std::optional<std::string> path;
  std::string group;
  bool available = false;
};

struct BrowserPlaces {
  std::string platform;
  std::vector<BrowserPlace> places;
};

struct BrowserEntry {
  std::string path, name;  // raw bytes; made valid UTF-8 when answered
  bool is_dir = false;
  std::optional<std::uint64_t> size_bytes;
  bool system_folder = false;  // the home folder, a mounted drive, or one that holds them
  bool is_link = false;        // a link: the file operations act on the link alone
};

struct BrowserListing {
  std::string path;
  std::optional<std::string> parent;
  std::vector<BrowserEntry> entries;
};

BrowserPlaces list_browser_places();
// The Desktop folder, else the home folder; a message when neither is an existing folder.
Result<std::string> desktop_folder();
Result<BrowserListing> read_browser_dir(const std::string& path, bool show_hidden);
Status allow_video(App& app, const std::string& path);

void register_browser_commands(CommandTable& table);

}  // namespace mv
