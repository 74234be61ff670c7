// Image thumbnails of many large JPEGs against `ffmpeg -i x.jpg -vf scale=320:-1 y.jpg` per
// image, both with the same number of images in flight.
//   image_thumbnail_bench [COUNT] [IN_FLIGHT]   (defaults: 100 images of 4000x3000, one per core)
// Prints both wall times and their ratio.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_app.h"
#include "ffmpeg/ffmpeg_tools.h"
#include "media_convert/image_thumbs.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs job(i) for every i with at most `in_flight` at once; answers the wall time.
template <class Job>
double run_bounded(int count, int in_flight, Job job) {
  std::atomic<int> next{0}, failures{0};
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < in_flight; ++w) {
    workers.emplace_back([&] {
      for (int i; (i = next++) < count;) {
        if (!job(i)) ++failures;
      }
    });
  }
  for (auto& t : workers) t.join();
  if (failures) std::fprintf(stderr, "%d jobs failed\n", failures.load());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100;
  const int in_flight =
      argc > 2 ? std::atoi(argv[2]) : std::max(1u, std::thread::hardware_concurrency());
  const fs::path dir = fs::temp_directory_path() / ("mv-thumb-bench-" + std::to_string(getpid()));
  fs::create_directories(dir / "images");
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);

  const std::string ffmpeg = mv::resolve_ffmpeg_program();
  const fs::path first = dir / "images/0.jpg";
  auto made = mv::platform::run_captured({ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "testsrc2=size=4000x3000", "-frames:v", "1", "-q:v", "3",
                                          first.string()});
  if (!made || !made->status.success()) {
    std::fprintf(stderr, "could not make the test image\n");
    return 1;
  }
  for (int i = 1; i < count; ++i) {
    fs::copy_file(first, dir / "images" / (std::to_string(i) + ".jpg"));
  }

  mv::HeadlessApp app(nullptr);
  const double ours = run_bounded(count, in_flight, [&](int i) {
    return mv::media::image_thumbnail(app, (dir / "images" / (std::to_string(i) + ".jpg")).string())
        .ok();
  });
  fs::create_directories(dir / "ffmpeg");
  const double plain = run_bounded(count, in_flight, [&](int i) {
    auto run = mv::platform::run_captured(
        {ffmpeg, "-v", "error", "-y", "-i",
         (dir / "images" / (std::to_string(i) + ".jpg")).string(), "-vf", "scale=320:-1",
         (dir / "ffmpeg" / (std::to_string(i) + ".jpg")).string()});
    return run && run->status.success();
  });
  std::printf(
      "images %d, in flight %d\nget_image_thumbnail  %.2f s\nffmpeg scale=320:-1 %.2f s\n"
      "ratio %.2f\n",
      count, in_flight, ours, plain, ours / plain);
  fs::remove_all(dir);
  return 0;
}
