// Image thumbnails made in-process and the preview picture of a folder.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app.h"
#include "core/messages.h"
#include "core/result.h"

namespace mv::media {

// The answer for an image path that names no file.
inline constexpr Msg kImageFileNotFound{"Image file not found", "画像ファイルが見つかりません"};

// Finds or makes the cached JPEG thumbnail of a JPEG, PNG, GIF or WebP file and grants it.
Result<std::string> image_thumbnail(App& app, const std::string& image_path);

// Decodes, shrinks to at most 320 px and writes one thumbnail (through a temporary name).
Status make_image_thumbnail(const std::filesystem::path& source,
                            const std::filesystem::path& thumbnail);

// Null, or {"path", "name", "image"} for the folder's first visible file in name order.
Result<nlohmann::ordered_json> get_folder_preview_image(App& app, const std::string& folder);

}  // namespace mv::media
