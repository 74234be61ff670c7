// Key-frame times of a video (three strategies, cheapest first) and stream-copy trimming.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/messages.h"
#include "core/result.h"

namespace mv {

// The answers for a video path that names no file, and for an unusable trim output.
inline constexpr Msg kKeyframeVideoNotFound{"Video file not found", "動画ファイルが見つかりません"};
inline constexpr Msg kTrimInputNotFound{"Input video not found", "入力動画が見つかりません"};
inline constexpr Msg kTrimOutputNotCreated{"Couldn't create the output file",
                                           "出力ファイルを作成できませんでした"};

// A decimal number (sign, digits with an optional point and fraction, optional exponent) that
// is finite and not negative; negative zero reads as zero.
std::optional<double> parse_time_text(std::string_view text);

// Times from ffprobe's "pts_time,flags" lines (key frames only).
std::vector<double> parse_packet_keyframes(std::string_view text);
// Times from ffprobe's frame lines holding pts_time and key_frame in either order.
std::vector<double> parse_frame_keyframes(std::string_view text);
// Times from ffmpeg's showinfo lines on standard error.
std::vector<double> parse_showinfo_keyframes(std::string_view text);

// Sorted, keeping a time only 0.0005 s or more after the last kept one.
std::vector<double> sort_dedup_times(std::vector<double> times);

// The blocking body of get_keyframes.
Result<std::vector<double>> find_keyframes(const std::string& path);

// The blocking body of trim_video.
Status trim_video_file(const std::string& input, const std::string& output, double start,
                       double end);

}  // namespace mv
