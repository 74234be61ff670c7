// get_audio_peaks' body against the same ffmpeg decode alone (its output read and dropped).
//   waveform_peaks_bench [MEDIA]   (without MEDIA: a 2-hour MP3 made with ffmpeg first)
// Prints both wall times, their ratio and the process's peak memory before and after.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "ffmpeg/ffmpeg_tools.h"
#include "lib/waveform.h"
#include "platform/process.h"
#include "platform/program_search.h"

namespace {

using Clock = std::chrono::steady_clock;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double decode_alone(const std::string& path) {
  const auto start = Clock::now();
  mv::platform::SpawnOptions options;
  options.argv = {*mv::program_file(mv::resolve_ffmpeg_program()),
                  "-v",
                  "error",
                  "-i",
                  mv::media_path_arg(path),
                  "-ac",
                  "1",
                  "-vn",
                  "-filter:a",
                  "aresample=8000",
                  "-f",
                  "f32le",
                  "pipe:1"};
  options.out = mv::platform::Stdio::Pipe;
  auto child = mv::platform::ChildProcess::spawn(options);
  if (!child) return -1;
  char buf[8192];
  while (true) {
    auto n = mv::platform::read_some(child->stdout_pipe().get(), buf, sizeof buf);
    if (!n || *n == 0) break;
  }
  (void)child->wait();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string media;
  std::filesystem::path temp;
  if (argc > 1) {
    media = argv[1];
  } else {
    temp = std::filesystem::temp_directory_path() / "miravane-peaks-bench";
    std::filesystem::create_directories(temp);
    media = (temp / "two-hours.mp3").string();
    std::fprintf(stderr, "making %s ...\n", media.c_str());
    auto made = mv::platform::run_captured({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi",
                                            "-i", "sine=frequency=330:duration=7200", "-ac", "2",
                                            "-b:a", "128k", media});
    if (!made || !made->status.success()) {
      std::fprintf(stderr, "could not make the fixture\n");
      return 1;
    }
  }
  const long rss_before = peak_rss_kib();
  const double alone = decode_alone(media);
  const auto start = Clock::now();
  auto peaks = mv::compute_audio_peaks(media, 1024);
  const double ours = std::chrono::duration<double>(Clock::now() - start).count();
  if (!peaks) {
    std::fprintf(stderr, "peaks failed: %s\n", peaks.error().c_str());
    return 1;
  }
  std::printf("decode alone: %.2f s\nget_audio_peaks: %.2f s\nratio: %.3f\n", alone, ours,
              ours / alone);
  std::printf("peak RSS: %ld KiB before, %ld KiB after\n", rss_before, peak_rss_kib());
  if (!temp.empty()) std::filesystem::remove_all(temp);
  return 0;
}
