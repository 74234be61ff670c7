// What counts as a video, audio or image file: fixed extension lists, compared ASCII
// case-insensitively.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mv {

// The text after the last "." of the final name component; none when the name has no ".",
// when its only "." is its first character, for "..", "/" or an empty path, and when the
// extension is not valid UTF-8. A name ending in "." has the empty extension.
std::optional<std::string> path_extension(std::string_view path);

// True when the extension, with A-Z lower-cased and nothing else changed, is in the list.
bool is_video_extension(std::string_view ext);
bool is_audio_extension(std::string_view ext);
bool is_image_extension(std::string_view ext);

// True when the path's extension equals `lower_ext` (lower-case ASCII) ASCII
// case-insensitively.
bool path_extension_is(std::string_view path, std::string_view lower_ext);

// An existing regular file (links followed) with a video, audio or image extension.
bool is_media_file(const std::filesystem::path& path);

// An existing regular file (links followed); any failure to read its metadata, or a NUL in
// the path, is false.
bool is_regular_file_followed(const std::filesystem::path& path);

// True when the path names a folder, following links; false on any error.
bool is_folder_followed(const std::string& path);

}  // namespace mv
