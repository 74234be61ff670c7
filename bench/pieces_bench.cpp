// One hour of speech-like audio through the pure half of a recognition run: the voice profile,
// chunk planning, a verdict for every segment and the sentence pieces of the kept ones.
// Goal: under 150 ms in all.
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <random>
#include <variant>
#include <vector>

#include "whisper_pieces/segment_filter.h"
#include "whisper_pieces/sentence_pieces.h"
#include "whisper_pieces/voice_activity.h"

using namespace mv;
using Clock = std::chrono::steady_clock;

namespace {

// Bursts of 1-4 s noise (words) separated by 0.2-1.5 s pauses of faint noise.
std::vector<float> speech_like_audio(double seconds) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> talk(1.0, 4.0), pause(0.2, 1.5);
  std::normal_distribution<float> loud(0.0f, 0.2f), faint(0.0f, 0.002f);
  const auto n = static_cast<std::size_t>(seconds * 16'000);
  std::vector<float> samples;
  samples.reserve(n);
  bool speaking = true;
  while (samples.size() < n) {
    const auto len = static_cast<std::size_t>((speaking ? talk(rng) : pause(rng)) * 16'000);
    for (std::size_t i = 0; i < len && samples.size() < n; ++i) {
      samples.push_back(speaking ? loud(rng) : faint(rng));
    }
    speaking = !speaking;
  }
  return samples;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main() {
  const auto samples = speech_like_audio(3600.0);
  const std::string text =
      "Mr. Smith arrived at the station. He sat down and waited for the train. It was late again.";

  double best_total = 1e9, best_profile = 0, best_plan = 0, best_judge = 0;
  std::size_t chunks = 0, pieces = 0;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = Clock::now();
    const VoiceProfile profile = build_voice_profile(samples);
    const double profile_ms = ms_since(t0);

    const auto t1 = Clock::now();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> plan;
    for (std::uint64_t start = 0; start + 8'000 < samples.size();) {
      const std::uint64_t end = choose_chunk_end(samples, start);
      if (chunk_has_voice(profile, start, end)) plan.emplace_back(start, end);
      start = end;
    }
    const double plan_ms = ms_since(t1);

    // Every chunk as whisper might answer it: three segments of the text over 8 s each.
    const auto t2 = Clock::now();
    std::size_t made = 0;
    for (const auto& [start, end] : plan) {
      for (std::int64_t k = 0; k < 3; ++k) {
        const auto v = judge_segment(text, k * 800, k * 800 + 790, start, samples.size(), profile);
        if (const auto* keep = std::get_if<SegmentKeep>(&v)) {
          made += time_sentence_pieces(text, keep->start, keep->end, profile).size();
        }
      }
    }
    const double judge_ms = ms_since(t2);
    const double total = profile_ms + plan_ms + judge_ms;
    if (total < best_total) {
      best_total = total;
      best_profile = profile_ms;
      best_plan = plan_ms;
      best_judge = judge_ms;
    }
    chunks = plan.size();
    pieces = made;
  }
  fmt::print(
      "one hour: profile {:.1f} ms, planning {:.1f} ms ({} voiced chunks), verdicts and pieces "
      "{:.1f} ms ({} pieces); total {:.1f} ms (goal < 150 ms)\n",
      best_profile, best_plan, chunks, best_judge, pieces, best_total);
  return best_total < 150.0 ? 0 : 1;
}
