// The process-wide, set-once slot through which the ffmpeg installer reports progress.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace mv {

struct FfmpegProgressPayload {
  std::string phase;  // "download", "unpack", "done" or "error"
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
};

using FfmpegProgressSink = std::function<void(const FfmpegProgressPayload&)>;

// FFMPEG_PROGRESS_SINK: the first value set stays; later ones are discarded (answers false).
bool set_ffmpeg_progress_sink(FfmpegProgressSink sink);
// Calls the sink when one is set; before that nothing is reported.
void report_ffmpeg_progress(const FfmpegProgressPayload& payload);

// {"phase", "downloadedBytes", "totalBytes"} in that order.
std::string ffmpeg_progress_json(const FfmpegProgressPayload& payload);

}  // namespace mv
