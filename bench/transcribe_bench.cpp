// Times one recognition run (or one cancel) on a model and raw audio, for comparison with
// whisper.cpp's own CLI on the same model, audio and threads.
//
//   transcribe_bench MODEL AUDIO.f32            # 16 kHz mono 32-bit float samples
//   transcribe_bench MODEL AUDIO.f32 --cancel-in load|recognition|extraction [--after-ms N]
//                    [--rounds R] [--media FILE]
// A cancel is raised N ms (default 300, plus 37 ms per round) into the model load (after the
// run's "load" event), into the recognition (after its first progress tick) or into the audio
// extraction of FILE; the figure is the time from the cancel to the answer.
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_app.h"
#include "platform/managed_states.h"
#include "transcript/audio_extraction.h"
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

// Raised by the run's events: the phase a cancel is meant to land in has begun.
class PhaseGate {
 public:
  void reached() {
    {
      std::lock_guard lock(mutex_);
      reached_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return reached_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool reached_ = false;
};

// One cancel: `run` starts the job on its own thread, `gate` opens when the phase has begun.
template <class Run>
double cancel_latency_ms(TranscriptJobState& job, PhaseGate& gate, long after_ms, Run run) {
  auto done = std::async(std::launch::async, run);
  gate.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
  const auto asked = Clock::now();
  job.cancel_requested.store(true);
  const std::string answer = done.get();
  const double latency = ms(Clock::now() - asked);
  fmt::print("  {} after {:.0f} ms\n", answer, latency);
  return latency;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr,
               "usage: transcribe_bench MODEL AUDIO.f32 [--cancel-in load|recognition|extraction]"
               " [--after-ms N] [--rounds R] [--media FILE]\n");
    return 2;
  }
  const std::string model = argv[1];
  const auto samples = read_samples(argv[2]);
  std::string cancel_in, media;
  long after_ms = 300;
  int rounds = 1;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--cancel-in") cancel_in = argv[i + 1];
    if (a == "--after-ms") after_ms = std::atol(argv[i + 1]);
    if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (a == "--media") media = argv[i + 1];
  }

  if (cancel_in.empty()) {
    HeadlessApp app([](const std::string&, const std::string&, const std::string&) {});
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

  std::vector<double> latencies;
  fmt::print("cancel in the {}, {} ms into it:\n", cancel_in, after_ms);
  for (int round = 0; round < rounds; ++round) {
    TranscriptJobState job;
    PhaseGate gate;
    // The run's first event is "load" (the model load begins), its next a progress tick (the
    // recognition has begun).
    const std::string awaited = cancel_in == "load" ? "\"load\"" : "\"transcribe\"";
    HeadlessApp app([&](const std::string&, const std::string&, const std::string& payload) {
      if (payload.find(awaited) != std::string::npos) gate.reached();
    });
    const long wait = after_ms + 37 * round;
    if (cancel_in == "extraction") {
      latencies.push_back(cancel_latency_ms(job, gate, wait, [&] {
        gate.reached();
        auto out = extract_audio_samples(job, media);
        return out ? std::string("finished") : out.error();
      }));
    } else {
      latencies.push_back(cancel_latency_ms(job, gate, wait, [&] {
        auto out = transcribe_samples(app, job, model, samples, "en");
        return out ? std::string("finished") : out.error();
      }));
    }
  }
  std::sort(latencies.begin(), latencies.end());
  fmt::print("cancel latency in the {}: median {:.0f} ms, worst {:.0f} ms (goal < 150 ms)\n",
             cancel_in, latencies[latencies.size() / 2], latencies.back());
  return 0;
}
