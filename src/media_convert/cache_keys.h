// Names of cached files: SipHash-1-3 digests (zero key) of a source's path, size and time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace mv::media {

// 64-bit SipHash-1-3 with both key halves zero.
std::uint64_t siphash13(std::string_view bytes);
// Exactly 16 lower-case hexadecimal digits.
std::string hex_key(std::uint64_t digest);

// Whole milliseconds since the epoch of a file's modification time; 0 when unavailable or earlier.
std::uint64_t modified_millis(const std::filesystem::path& path);

// Path text (invalid UTF-8 replaced), 0xFF, time (u128 LE), size (u64 LE).
std::string thumbnail_cache_key(std::string_view path_text, std::uint64_t modified_ms,
                                std::uint64_t size);
// Path text as received, 0xFF, size (u64 LE), time (u128 LE).
std::string playable_cache_key(std::string_view path_text, std::uint64_t size,
                               std::uint64_t modified_ms);
// Folder text (invalid UTF-8 replaced) and 0xFF: one sub-folder of image thumbnails per folder.
std::string folder_thumb_key(std::string_view folder_text);

// A cached thumbnail is used when it is a regular file (links followed) of more than 64 bytes.
bool is_cached_thumbnail(const std::filesystem::path& path);

}  // namespace mv::media
