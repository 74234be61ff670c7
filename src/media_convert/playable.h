// Playable copies of media: a remux or an H.264 encode into a cached MP4/M4A, with progress
// events and cancellation by a newer request.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/messages.h"
#include "core/result.h"

namespace mv::media {

// The answer for a media path that names no file.
inline constexpr Msg kPlayableFileNotFound{"File not found", "ファイルが見つかりません"};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct PlayableMedia {
  std::string path;
  bool encoded = false;
};

struct MediaProbe {
  std::optional<double> duration;
  std::optional<std::string> video_codec;
  std::optional<std::string> audio_codec;
};

struct ConversionArgs {
  std::vector<std::string> args;
  bool encoded = false;
};

// Reads the "Duration:" and "Stream #" lines of ffmpeg's report on an input.
MediaProbe parse_media_probe(std::string_view ffmpeg_stderr);
Result<MediaProbe> probe_media(const std::string& program, const std::string& source);
// Whether the web view plays a video codec (by ffmpeg's name) as it is.
using VideoDecodes = std::function<bool(std::string_view codec)>;
// A video stream is copied only where the web view decodes it; every other one is encoded to
// H.264 at even dimensions, which the encoder's 4:2:0 picture needs.
ConversionArgs playable_conversion_args(const MediaProbe& probe, bool audio_only,
                                        const VideoDecodes& decodes = {});
// The percent an "out_time_us=" progress line gives for a duration, none for other lines.
std::optional<double> progress_percent(std::string_view line, double duration);
// The last line of ffmpeg's error output, trimmed.
std::string last_error_line(std::string_view text);

Result<PlayableMedia> convert_to_playable(App& app, const std::string& source, bool audio_only,
                                          const CancelFlag& cancel);
// Deletes all but the three most recently modified copies besides `keep`; files that running
// conversions are still writing are left alone.
void prune_playable_cache(const std::filesystem::path& folder, const std::filesystem::path& keep);

// playable_cancel_slot: a new request cancels the one before it.
CancelFlag begin_playable_request();
void end_playable_request(const CancelFlag& flag);
void cancel_playable_request();

}  // namespace mv::media
