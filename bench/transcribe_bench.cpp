// Times one recognition run (or one cancel) on a model and raw audio, for comparison with
// whisper.cpp's own CLI on the same model, audio and threads.
//
//   transcribe_bench MODEL AUDIO.f32            # 16 kHz mono 32-bit float samples
//   transcribe_bench MODEL AUDIO.f32 --cancel-in load|model|recognition|extraction
//                    [--after-ms N] [--step-ms S] [--rounds R] [--media FILE]
//   transcribe_bench MODEL AUDIO.f32 --trial-cost [--rounds R]
// A run's encoder passes count the model trial's too (its short window as the share of a full
// one). A cancel is raised N ms (default 300, plus S = 37 ms per round) into the model load
// (after the run's "load" event; "model": the file tried beforehand, so the cancel lands after
// the trial), into the recognition (after its first progress tick) or into the audio
// extraction of FILE; the figure is the time from the cancel to the answer, apart for the
// cancels asked before and after the recognition's first tick. The trial's cost is the wall
// time of one trial (child start, load, state, short window) against one full encoder pass in
// this process (the first 30 s of the audio, one token), medians of R rounds. A cancel run exits
// with 1 when any cancel took longer than 150 ms.
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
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
#include "platform/file_access.h"
#include "platform/file_io.h"
#include "platform/managed_states.h"
#include "transcript/audio_extraction.h"
#include "transcript/model_file.h"
#include "transcript/model_trial.h"
#include "transcript/transcribe_samples.h"
#include "transcript/whisper_binding.h"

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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The model's audio positions a window (the header's second field), 1,500 when unreadable.
int model_audio_ctx(const std::string& model) {
  std::ifstream in(model, std::ios::binary);
  std::int32_t fields[3] = {0, 0, 1'500};
  in.read(reinterpret_cast<char*>(fields), sizeof fields);
  return in && fields[2] > 0 ? fields[2] : 1'500;
}

// The share of a full encoder pass one trial encodes.
double trial_pass_share(const std::string& model) {
  const int full = model_audio_ctx(model);
  return static_cast<double>(std::min(kTrialAudioCtx, full)) / full;
}

// One trial of the model by trials of their own that keep no record, so a child runs each time.
double trial_ms(const std::string& model) {
  auto stamp = platform::file_stamp(model);
  if (!stamp) return -1;
  ModelTrials trials(PassRecord::None);
  const auto t0 = Clock::now();
  auto verdict = trials.check(model, *stamp, nullptr);
  const double took = ms(Clock::now() - t0);
  return verdict ? took : -1;
}

// One full window through this process's model: the spectrogram, a whole encoder pass and one
// token.
double full_pass_ms(const std::shared_ptr<whisper::Context>& model,
                    const std::vector<float>& samples) {
  auto state = whisper::State::create(model);
  if (!state) return -1;
  whisper_full_params params = trial_full_params(whisper_n_audio_ctx(model->get()));
  params.audio_ctx = 0;
  params.max_tokens = 1;
  const int count = static_cast<int>(std::min<std::size_t>(samples.size(), 30 * 16'000));
  const auto t0 = Clock::now();
  if (!state->full(params, samples.data(), count)) return -1;
  return ms(Clock::now() - t0);
}

int trial_cost(const std::string& model, const std::vector<float>& samples, int rounds) {
  auto loaded = load_tried_model(model);
  if (!loaded) {
    fmt::print(stderr, "failed: {}\n", loaded.error());
    return 1;
  }
  std::vector<double> passes, trials;
  for (int round = 0; round < rounds; ++round) {
    passes.push_back(full_pass_ms(*loaded, samples));
    trials.push_back(trial_ms(model));
    fmt::print("  round {}: full pass {:.0f} ms, trial {:.0f} ms\n", round, passes.back(),
               trials.back());
  }
  const double pass = median(passes), trial = median(trials);
  fmt::print(
      "threads {}: full encoder pass {:.0f} ms, trial {:.0f} ms = {:.3f} of a pass in wall time; "
      "its encoder work {:.3f} of a pass (window {} of {})\n",
      recognition_thread_count(), pass, trial, trial / pass, trial_pass_share(model),
      std::min(kTrialAudioCtx, model_audio_ctx(model)), model_audio_ctx(model));
  return 0;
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

// One cancel's latency, and whether the recognition had begun (its first progress tick) when
// the cancel was asked.
struct CancelLanding {
  double ms = 0;
  bool recognizing = false;
  bool finished = false;  // the work was over before the cancel: no latency to count
};

// One cancel: `run` starts the job on its own thread, `gate` opens when the phase has begun.
template <class Run>
CancelLanding cancel_latency(TranscriptJobState& job, PhaseGate& gate,
                             const std::atomic<bool>& ticked, long after_ms, Run run) {
  auto done = std::async(std::launch::async, run);
  gate.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
  const auto asked = Clock::now();
  job.cancel_requested.store(true);
  const bool recognizing = ticked.load();
  const std::string answer = done.get();
  const double latency = ms(Clock::now() - asked);
  fmt::print("  {} after {:.0f} ms ({} ms in{})\n", answer, latency, after_ms,
             recognizing ? ", recognising" : "");
  return {latency, recognizing, answer == "finished"};
}

// Every cancel is answered within this, wherever it lands.
constexpr double kCancelBoundMs = 150;

// Prints the figures; false when a cancel took longer than the bound.
bool print_latencies(const std::string& what, std::vector<double> latencies) {
  if (latencies.empty()) return true;
  std::sort(latencies.begin(), latencies.end());
  const auto slow = std::count_if(latencies.begin(), latencies.end(),
                                  [](double l) { return l > kCancelBoundMs; });
  fmt::print(
      "cancel latency {}: {} cancels, median {:.0f} ms, worst {:.0f} ms, {} over {:.0f} ms\n", what,
      latencies.size(), latencies[latencies.size() / 2], latencies.back(), slow, kCancelBoundMs);
  return slow == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr,
               "usage: transcribe_bench MODEL AUDIO.f32 [--cancel-in "
               "load|model|recognition|extraction] [--after-ms N] [--step-ms S] [--rounds R] "
               "[--media FILE] | --trial-cost [--rounds R]\n");
    return 2;
  }
  const std::string model = argv[1];
  const auto samples = read_samples(argv[2]);
  std::string cancel_in, media;
  long after_ms = 300, step_ms = 37;
  int rounds = 1;
  bool trial = false;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--trial-cost") {
      trial = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (a == "--cancel-in") cancel_in = argv[i + 1];
    if (a == "--after-ms") after_ms = std::atol(argv[i + 1]);
    if (a == "--step-ms") step_ms = std::atol(argv[i + 1]);
    if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (a == "--media") media = argv[i + 1];
    ++i;
  }
  if (trial) return trial_cost(model, samples, std::max(rounds, 1));

  if (cancel_in.empty()) {
    // The first progress tick comes once the model is loaded (and tried) and its state made.
    std::atomic<std::int64_t> ready_us{-1};
    const auto t0 = Clock::now();
    HeadlessApp app([&](const std::string&, const std::string&, const std::string& payload) {
      std::int64_t none = -1;
      if (payload.find("\"transcribe\"") != std::string::npos) {
        ready_us.compare_exchange_strong(
            none, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
      }
    });
    std::size_t passes = 0, chunks = 0;
    TranscriptJobState job;
    const int trials_before = model_trials().children_started();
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
    const int trials = model_trials().children_started() - trials_before;
    fmt::print(
        "audio {:.1f} s, threads {}: wall {:.0f} ms (model ready after {:.0f} ms), encoder passes "
        "{:.3f} ({} of {} chunks and {} trial of {:.3f}), {} pieces, peak RSS {} MiB\n",
        static_cast<double>(samples.size()) / 16'000.0, recognition_thread_count(), wall,
        static_cast<double>(ready_us.load()) / 1000.0, passes + trials * trial_pass_share(model),
        passes, chunks, trials, trial_pass_share(model), out->size(), usage.ru_maxrss / 1024);
    return 0;
  }

  // "model": the file is tried first, so every cancel lands after the trial.
  if (cancel_in == "model" && !load_tried_model(model)) return 1;
  std::vector<double> loading, recognizing;
  fmt::print("cancel in the {}, {} ms into it and {} ms more each round:\n", cancel_in, after_ms,
             step_ms);
  for (int round = 0; round < rounds; ++round) {
    TranscriptJobState job;
    PhaseGate gate;
    std::atomic<bool> ticked{false};
    // The run's first event is "load" (the model load begins), its next a progress tick (the
    // recognition has begun).
    const bool in_load = cancel_in == "load" || cancel_in == "model";
    HeadlessApp app([&](const std::string&, const std::string&, const std::string& payload) {
      const bool tick = payload.find("\"transcribe\"") != std::string::npos;
      if (tick) ticked.store(true);
      // Open at the "load" event for a cancel in the load, else at the first tick.
      if (tick != in_load) gate.reached();
    });
    const long wait = after_ms + step_ms * round;
    const CancelLanding landing =
        cancel_in == "extraction"
            ? cancel_latency(job, gate, ticked, wait,
                             [&] {
                               gate.reached();
                               auto out = extract_audio_samples(job, media);
                               return out ? std::string("finished") : out.error();
                             })
            : cancel_latency(job, gate, ticked, wait, [&] {
                auto out = transcribe_samples(app, job, model, samples, "en");
                return out ? std::string("finished") : out.error();
              });
    if (!landing.finished) (landing.recognizing ? recognizing : loading).push_back(landing.ms);
  }
  // Both printed, whichever fails.
  const bool before_tick = print_latencies(
      cancel_in == "extraction" ? "in the extraction" : "before the first tick", loading);
  const bool while_recognising = print_latencies("while recognising", recognizing);
  const bool met = before_tick && while_recognising;
  if (!met) fmt::print("FAILED: a cancel took longer than {:.0f} ms\n", kCancelBoundMs);
  return met ? 0 : 1;
}
