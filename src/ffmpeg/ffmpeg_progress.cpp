/*
 * Holds one progress callback for the whole process and turns payloads into JSON text. The
 * callback runs directly on the thread that reports, so a slow one delays the installer.
 */
#include "ffmpeg/ffmpeg_progress.h"

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

namespace mv {

namespace {

// FFMPEG_PROGRESS_SINK. Written once, then read without a lock.
std::atomic<const FfmpegProgressSink*> g_sink{nullptr};

}  // namespace

bool set_ffmpeg_progress_sink(FfmpegProgressSink sink) {
  static std::once_flag once;
  bool stored = false;
  std::call_once(once, [&] {
    // The callback is never freed or replaced, so a reader that has loaded the pointer can use it
    // without a lock.
    g_sink.store(new FfmpegProgressSink(std::move(sink)), std::memory_order_release);
    stored = true;
  });
  return stored;
}

void report_ffmpeg_progress(const FfmpegProgressPayload& payload) {
  if (const auto* sink = g_sink.load(std::memory_order_acquire)) (*sink)(payload);
}

std::string ffmpeg_progress_json(const FfmpegProgressPayload& payload) {
  nlohmann::ordered_json j;
  j["phase"] = payload.phase;
  j["downloadedBytes"] = payload.downloaded_bytes;
  j["totalBytes"] = payload.total_bytes;
  return j.dump();
}

}  // namespace mv
