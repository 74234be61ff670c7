// A playable conversion against the same ffmpeg command run alone.
//   playable_media_bench [MEDIA]   (without MEDIA: a 60 s 1280x720 MPEG-4/AC-3 clip made first)
// Prints the best wall time of each over two alternating rounds and their ratio.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/headless_app.h"
#include "ffmpeg/ffmpeg_tools.h"
#include "media_convert/playable.h"
#include "platform/process.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
}  // namespace

int main(int argc, char** argv) {
  // The process id in the name keeps two runs at the same time from sharing a folder.
  const fs::path dir =
      fs::temp_directory_path() / ("mv-playable-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Set before the app exists, and inside the bench's own folder, so that emptying the cache in
  // each round leaves the user's real one alone.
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
  auto probe = mv::media::probe_media(ffmpeg, media);
  if (!probe) return 1;
  // The second argument is true for media in which the probe found no video codec, such as a plain
  // audio file.
  auto args = mv::media::playable_conversion_args(*probe, !probe->video_codec);
  // ffmpeg applies options to the next file named, so the conversion arguments must come after the
  // input and before the output path.
  std::vector<std::string> argv_plain = {
      ffmpeg,     "-hide_banner", "-loglevel", "error",
      "-nostats", "-y",           "-i",        mv::media_path_arg(media)};
  argv_plain.insert(argv_plain.end(), args.args.begin(), args.args.end());
  argv_plain.push_back((dir / "plain.mp4").string());

  // Alternate the two, twice each, and keep the best of each: the machine's noise hits both.
  double ours = 1e9, plain = 1e9;
  bool encoded = false;
  for (int round = 0; round < 2; ++round) {
    auto start = Clock::now();
    auto run = mv::platform::run_captured(argv_plain);
    // The minimum starts at 1e9, so the first round replaces it: rounds of 6.2 s and 6.0 s leave
    // 6.0.
    plain = std::min(plain, std::chrono::duration<double>(Clock::now() - start).count());
    if (!run || !run->status.success()) {
      std::fprintf(stderr, "plain ffmpeg failed\n");
      return 1;
    }
    // Without this the second round could find the first one's copy and time a lookup instead of a
    // conversion. It runs before the clock is restarted, so the deletion isn't counted.
    fs::remove_all(dir / "cache");
    auto flag = std::make_shared<std::atomic<bool>>(false);
    start = Clock::now();
    auto copy = mv::media::convert_to_playable(app, media, false, flag);
    ours = std::min(ours, std::chrono::duration<double>(Clock::now() - start).count());
    if (!copy) {
      std::fprintf(stderr, "conversion failed: %s\n", copy.error().c_str());
      return 1;
    }
    encoded = copy->encoded;
  }
  // A ratio above 1 means the app's path took longer: 6.3 s against 6.0 s prints 1.050.
  std::printf(
      "prepare_playable_media %.2f s (encoded %s)\nffmpeg alone           %.2f s\n"
      "ratio %.3f\n",
      ours, encoded ? "yes" : "no", plain, ours / plain);
  fs::remove_all(dir);
  return 0;
}
