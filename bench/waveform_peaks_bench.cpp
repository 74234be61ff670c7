// get_audio_peaks' body against the bare ffmpeg decode as a whole process writing to /dev/null.
//   waveform_peaks_bench [MEDIA] [ROUNDS]   (without MEDIA: a 2-hour MP3 made with ffmpeg first)
// Runs the two alternately ROUNDS times (default 5) and prints the medians, their ratio and the
// process's peak memory before and after.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg_tools.h"
#include "ffmpeg/waveform.h"
#include "platform/process.h"
#include "platform/program_search.h"

namespace {

using Clock = std::chrono::steady_clock;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// CPU seconds of this process or of its reaped children so far: a wall time longer than the
// same work's CPU time is waiting, not decoding.
double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double decode_alone(const std::string& path) {
  const auto start = Clock::now();
  auto run =
      mv::platform::run_captured({*mv::program_file(mv::resolve_ffmpeg_program()), "-v", "error",
                                  "-y", "-i", mv::media_path_arg(path), "-ac", "1", "-vn",
                                  "-filter:a", "aresample=8000", "-f", "f32le", "/dev/null"});
  if (!run || !run->status.success()) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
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
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const long rss_before = peak_rss_kib();
  std::vector<double> alone, ours, alone_cpu, ours_cpu;
  for (int round = 0; round < rounds; ++round) {
    double children = cpu_seconds(RUSAGE_CHILDREN);
    alone.push_back(decode_alone(media));
    alone_cpu.push_back(cpu_seconds(RUSAGE_CHILDREN) - children);
    children = cpu_seconds(RUSAGE_CHILDREN);
    const double self = cpu_seconds(RUSAGE_SELF);
    const auto start = Clock::now();
    auto peaks = mv::compute_audio_peaks(media, 1024);
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    ours_cpu.push_back(cpu_seconds(RUSAGE_CHILDREN) - children + cpu_seconds(RUSAGE_SELF) - self);
    if (!peaks) {
      std::fprintf(stderr, "peaks failed: %s\n", peaks.error().c_str());
      return 1;
    }
    if (alone.back() < 0) {
      std::fprintf(stderr, "the bare ffmpeg run failed\n");
      return 1;
    }
  }
  const double a = median(alone), o = median(ours);
  std::printf(
      "ffmpeg to /dev/null: %.3f s (cpu %.3f s)\nget_audio_peaks: %.3f s (cpu %.3f s)\n"
      "ratio: %.3f (medians of %d)\n",
      a, median(alone_cpu), o, median(ours_cpu), o / a, rounds);
  std::printf("peak RSS: %ld KiB before, %ld KiB after\n", rss_before, peak_rss_kib());
  if (!temp.empty()) std::filesystem::remove_all(temp);
  return 0;
}
