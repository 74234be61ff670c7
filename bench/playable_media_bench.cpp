// A playable conversion against the same ffmpeg command run alone.
//   playable_media_bench [MEDIA]   (without MEDIA: a 60 s 1280x720 MPEG-4/AC-3 clip made first)
// Prints both wall times and their ratio.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ffmpeg/ffmpeg_tools.h"
#include "lib/headless_app.h"
#include "media_convert/playable.h"
#include "platform/process.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
}  // namespace

int main(int argc, char** argv) {
  const fs::path dir =
      fs::temp_directory_path() / ("mv-playable-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  const std::string ffmpeg = mv::resolve_ffmpeg_program();
  std::string media = argc > 1 ? argv[1] : (dir / "clip.mkv").string();
  if (argc <= 1) {
    auto made = mv::platform::run_captured(
        {ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:d=60",
         "-f", "lavfi", "-i", "sine=d=60", "-c:v", "mpeg4", "-q:v", "3", "-c:a", "ac3", media});
    if (!made || !made->status.success()) {
      std::fprintf(stderr, "could not make the test clip\n");
      return 1;
    }
  }

  mv::HeadlessApp app(nullptr);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto start = Clock::now();
  auto copy = mv::media::convert_to_playable(app, media, false, flag);
  const double ours = std::chrono::duration<double>(Clock::now() - start).count();
  if (!copy) {
    std::fprintf(stderr, "conversion failed: %s\n", copy.error().c_str());
    return 1;
  }

  auto probe = mv::media::probe_media(ffmpeg, media);
  auto args = mv::media::playable_conversion_args(*probe, !probe->video_codec);
  std::vector<std::string> argv_plain = {
      ffmpeg,     "-hide_banner", "-loglevel", "error",
      "-nostats", "-y",           "-i",        mv::media_path_arg(media)};
  argv_plain.insert(argv_plain.end(), args.args.begin(), args.args.end());
  argv_plain.push_back((dir / "plain.mp4").string());
  start = Clock::now();
  auto run = mv::platform::run_captured(argv_plain);
  const double plain = std::chrono::duration<double>(Clock::now() - start).count();
  if (!run || !run->status.success()) {
    std::fprintf(stderr, "plain ffmpeg failed\n");
    return 1;
  }
  std::printf(
      "prepare_playable_media %.2f s (encoded %s)\nffmpeg alone           %.2f s\n"
      "ratio %.3f\n",
      ours, copy->encoded ? "yes" : "no", plain, ours / plain);
  fs::remove_all(dir);
  return 0;
}
