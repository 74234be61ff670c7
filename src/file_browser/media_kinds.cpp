/*
 * Tells video, audio and image files apart by their extension and checks what a path points to on
 * disk. A path is cut down to its final name, the text after that name's last dot is taken, and
 * that text is looked up in one of three constant lists. The extension tests never touch the disk;
 * the file and folder tests do, and is_media_file needs both. No state is kept, so calls may come
 * in any order.
 */
#include "file_browser/media_kinds.h"

#include <glib.h>

#include <array>
#include <system_error>

#include "core/text.h"

namespace mv {

namespace {

constexpr std::array<std::string_view, 14> kVideo = {"mp4", "m4v",  "ogv",  "mov", "mkv",
                                                     "avi", "wmv",  "flv",  "mts", "3gp",
                                                     "mpg", "webm", "m2ts", "mpeg"};
constexpr std::array<std::string_view, 9> kAudio = {"mp3", "m4a", "aac",  "wav", "ogg",
                                                    "oga", "wma", "flac", "opus"};
constexpr std::array<std::string_view, 9> kImage = {"jpg",  "png",  "gif",  "svg", "jpeg",
                                                    "webp", "heic", "heif", "avif"};

// Only `a` is folded, so `lower` must already be lower-case: "MP4" matches "mp4", but nothing
// matches a list entry written "MP4".
bool ascii_ci_equal(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

template <size_t N>
bool in_list(std::string_view ext, const std::array<std::string_view, N>& list) {
  // Every member is three or four characters long.
  if (ext.size() < 3 || ext.size() > 4) return false;
  for (auto member : list) {
    if (ascii_ci_equal(ext, member)) return true;
  }
  return false;
}

// The final name component, or none ("/", "", a path ending in "..").
std::optional<std::string_view> final_name(std::string_view path) {
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // "x/." names x; a lone "." names nothing.
    if (path == ".") return std::nullopt;
    if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
      // Goes round again because the cut can bare another slash or "/.": "/a/b/./" becomes
      // "/a/b/.", then "/a/b", which names "b".
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  if (path.empty()) return std::nullopt;
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> path_extension(std::string_view path) {
  auto name = final_name(path);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  // A dot at position 0 marks a hidden name, so ".mp4" has no extension, while "a.tar.gz" gives
  // "gz" and "a." gives an empty one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ext = name->substr(dot + 1);
  // Only the extension has to be valid; the stem before it may hold any bytes.
  if (!g_utf8_validate(ext.data(), static_cast<gssize>(ext.size()), nullptr)) return std::nullopt;
  return std::string(ext);
}

bool is_video_extension(std::string_view ext) {
  return in_list(ext, kVideo);
}

bool is_audio_extension(std::string_view ext) {
  return in_list(ext, kAudio);
}

bool is_image_extension(std::string_view ext) {
  return in_list(ext, kImage);
}

bool path_extension_is(std::string_view path, std::string_view lower_ext) {
  auto ext = path_extension(path);
  return ext && ascii_ci_equal(*ext, lower_ext);
}

bool is_regular_file_followed(const std::filesystem::path& path) {
  // The system would read only up to a NUL and so test another file.
  if (path.native().find('\0') != std::string::npos) return false;
  // With an error code, a missing or unreadable path comes back as false instead of throwing.
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  return !ec && std::filesystem::is_regular_file(st);
}

bool is_media_file(const std::filesystem::path& path) {
  if (!is_regular_file_followed(path)) return false;
  auto ext = path_extension(path.native());
  return ext && (is_video_extension(*ext) || is_audio_extension(*ext) || is_image_extension(*ext));
}

bool is_folder_followed(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace mv
