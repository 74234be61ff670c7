// Previews of Windows cursor files: the largest image of the file as PNG bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mv {

class CommandTable;

inline constexpr std::uint64_t kCursorFileLimit = 8u * 1024 * 1024;

// The largest image of an ICO/CUR file as a PNG file: an embedded PNG as stored, a bitmap
// converted.
Result<std::vector<std::uint8_t>> decode_cursor_image(std::string_view file);

// An 8-bit RGBA PNG of `rgba` (width x height pixels, top row first).
Result<std::vector<std::uint8_t>> encode_rgba_png(std::uint32_t width, std::uint32_t height,
                                                  const std::vector<std::uint8_t>& rgba);

Result<std::vector<std::uint8_t>> read_cursor_png(const std::string& path);

void register_cursor_commands(CommandTable& table);

}  // namespace mv
