// Times one recognition run (or one cancel) on a model and raw audio, for comparison with
// whisper.cpp's own CLI on the same model, audio and threads.
//
//   transcribe_bench MODEL AUDIO.f32            # 16 kHz mono 32-bit float samples
//   transcribe_bench MODEL AUDIO.f32 --cancel-after-ms N [--rounds R]
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "lib/headless_app.h"
#include "lib/managed_states.h"
#include "platform/process_entry.h"
#include "transcript/model_file.h"
#include "transcript/transcribe_samples.h"

using namespace mv;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<float> read_samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  platform::default_openmp_wait_policy("passive", argv);  // as the app
  if (argc < 3) {
    fmt::print(stderr,
               "usage: transcribe_bench MODEL AUDIO.f32 [--cancel-after-ms N] [--rounds R]\n");
    return 2;
  }
  const std::string model = argv[1];
  const auto samples = read_samples(argv[2]);
  long cancel_after = -1;
  int rounds = 1;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--cancel-after-ms") cancel_after = std::atol(argv[i + 1]);
    if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  HeadlessApp app([](const std::string&, const std::string&, const std::string&) {});

  if (cancel_after < 0) {
    std::size_t passes = 0, chunks = 0;
    TranscriptJobState job;
    const auto t0 = Clock::now();
    auto out = transcribe_samples(app, job, model, samples, "en", [&](const ChunkReport& r) {
      ++chunks;
      passes += r.recognized ? 1 : 0;
    });
    const double wall = ms(Clock::now() - t0);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (!out) {
      fmt::print(stderr, "failed: {}\n", out.error());
      return 1;
    }
    fmt::print(
        "audio {:.1f} s, threads {}: wall {:.0f} ms, encoder passes {} of {} chunks, {} pieces, "
        "peak RSS {} MiB\n",
        static_cast<double>(samples.size()) / 16'000.0, recognition_thread_count(), wall, passes,
        chunks, out->size(), usage.ru_maxrss / 1024);
    return 0;
  }

  // Cancel latency: from the cancel request to the run's answer.
  std::vector<double> latencies;
  for (int round = 0; round < rounds; ++round) {
    TranscriptJobState job;
    auto run = std::async(std::launch::async,
                          [&] { return transcribe_samples(app, job, model, samples, "en"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(cancel_after + 37 * round));
    const auto asked = Clock::now();
    job.cancel_requested.store(true);
    auto out = run.get();
    latencies.push_back(ms(Clock::now() - asked));
    fmt::print("round {}: {} after {:.0f} ms\n", round, out ? "finished" : out.error(),
               latencies.back());
  }
  std::sort(latencies.begin(), latencies.end());
  fmt::print("cancel latency: median {:.0f} ms, worst {:.0f} ms (goal < 300 ms)\n",
             latencies[latencies.size() / 2], latencies.back());
  return 0;
}
