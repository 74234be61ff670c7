// Video thumbnails: one frame, 160 px wide, made by ffmpeg and cached.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/messages.h"
#include "core/result.h"

namespace mv::media {

// The answer for a video path that names no file.
inline constexpr Msg kThumbnailVideoNotFound{"Video file not found",
                                             "動画ファイルが見つかりません"};

// THUMBNAIL_ARGUMENT_SETS: the five ffmpeg argument lists, in the order tried.
std::vector<std::vector<std::string>> thumbnail_argument_sets(const std::string& input,
                                                              const std::string& output);

// Tries the argument sets until one leaves a usable picture at `thumbnail`.
Status generate_video_thumbnail(const std::filesystem::path& source,
                                const std::filesystem::path& thumbnail);

Result<std::string> get_video_thumbnail(App& app, const std::string& path);

}  // namespace mv::media
