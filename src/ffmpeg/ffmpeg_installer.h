// Downloading and installing a ready-built ffmpeg into the tools folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace mv {

// Where the archive comes from: a build setting (address and optional SHA-256); test builds
// may point it at a loopback server through MIRAVANE_TEST_FFMPEG_URL / _SHA256.
struct FfmpegDownloadSource {
  std::string url;
  std::optional<std::string> sha256;  // lower-case hex
  bool loopback_http = false;
};
FfmpegDownloadSource ffmpeg_download_source();

// Finds a working ffmpeg or installs one, one installation at a time in the process. Blocks:
// run it on the blocking pool. Its own texts are English; callers wrap them.
Status ensure_ffmpeg_installed();

// The blocking task the transcription and upscaling jobs run: the installer's failure inside
// "Couldn't set up FFmpeg: {}".
Status ensure_ffmpeg_task();

// One download attempt into `archive`.
Status download_ffmpeg_archive(const FfmpegDownloadSource& source,
                               const std::filesystem::path& archive);

// Unpacks `archive` and moves ffmpeg (and ffprobe, ffplay) into `tools_folder`.
Status install_ffmpeg_archive(const std::filesystem::path& archive,
                              const std::filesystem::path& tools_folder);

}  // namespace mv
