/*
 * Weighs a recognised segment's word count against its duration and the voiced frames beneath it,
 * and answers with one verdict. judge_segment first turns chunk-relative times into sample
 * positions in the whole audio, then runs the cheap drop tests, then the test for spans too long
 * for their words, and tightens what is left. The order matters: the later steps work on a segment
 * that already has some voice. Kept times count from the start of the audio, while a resume point
 * counts from the start of the chunk.
 */
#include "whisper_pieces/segment_filter.h"

#include <algorithm>
#include <optional>

#include "whisper_pieces/unicode_text.h"

namespace mv {

namespace {

constexpr double RATE = static_cast<double>(SAMPLE_RATE);
constexpr std::int64_t FRAME = static_cast<std::int64_t>(FRAME_SAMPLES);

struct VoiceRun {
  std::uint64_t first, end;
};

// The first run of at least three frames of voice, bridging gaps of up to two unvoiced frames.
std::optional<VoiceRun> first_voice_run(const VoiceProfile& profile, FrameRange frames) {
  std::uint64_t from = frames.first;
  while (true) {
    std::uint64_t i = from;
    while (i < frames.end && !profile.voiced(i)) ++i;
    if (i >= frames.end) return std::nullopt;
    std::uint64_t run_end = i + 1;
    std::uint64_t quiet = 0;
    std::uint64_t j = i;
    for (; j < frames.end; ++j) {
      if (profile.voiced(j)) {
        quiet = 0;
        run_end = j + 1;
      } else if (++quiet == 3) {
        break;
      }
    }
    // The length includes bridged gaps: voiced, quiet, voiced gives 3 and passes with two voiced
    // frames.
    if (run_end - i > 2) return VoiceRun{i, run_end};
    from = j + 1;  // j is the last frame walked (or the end of the frames)
  }
}

}  // namespace

SegmentVerdict judge_segment(std::string_view text, std::int64_t t0, std::int64_t t1,
                             std::uint64_t start, std::uint64_t n, const VoiceProfile& profile) {
  if (text.empty()) return SegmentDrop{};
  const double t0s = static_cast<double>(t0) / 100.0;
  const double t1s = static_cast<double>(t1) / 100.0;
  const double dur = t1s - t0s;
  const double offset = static_cast<double>(start) / RATE;
  const std::size_t words = count_words(text);
  const double w = static_cast<double>(std::max<std::size_t>(words, 1));
  const std::uint64_t s0 = start + floor_to_index(t0s * RATE);
  const std::uint64_t s1 = std::min(start + floor_to_index(t1s * RATE), n);
  const FrameRange frames = frames_of(profile, s0, s1);
  const double voiced = static_cast<double>(count_voiced_frames(profile, s0, s1)) * 0.1;

  if (words < 2 && dur < 0.3) return SegmentDrop{};
  // At least 0.12 s per word: ten words in 1 s are dropped, since they need 1.2 s.
  if (w * 0.12 > dur) return SegmentDrop{};
  if (std::min(w * 0.1, 0.3) > voiced) return SegmentDrop{};

  // Five words are allowed 2 * (0.6 * 5 + 1) = 8 s, so a 9 s span is long and a 7 s one is not.
  if (dur > 6.0 && dur > 2.0 * (0.6 * w + 1.0)) {
    const auto run = first_voice_run(profile, frames);
    if (!run) return SegmentLongDrop{t1s};
    const std::int64_t run_start = FRAME * static_cast<std::int64_t>(run->first);
    // Signed, because the run's first frame can begin before s0 and make the delay negative.
    const double delay = static_cast<double>(run_start - static_cast<std::int64_t>(s0)) / RATE;
    if (delay < 0.5) {
      const double run_stop =
          static_cast<double>(std::min<std::uint64_t>(FRAME_SAMPLES * run->end, s1)) / RATE;
      const double cap = offset + t0s + 1.5 * (0.6 * w + 1.0);
      return SegmentLongKeep{static_cast<double>(run_start) / RATE,
                             min_ignoring_nan(run_stop, cap)};
    }
    // Resuming 2,400 samples (150 ms) early keeps the onset of the voice in the next chunk.
    const std::int64_t resume_sample = std::max<std::int64_t>(run_start - 2'400, 0);
    return SegmentLongDrop{static_cast<double>(resume_sample - static_cast<std::int64_t>(start)) /
                           RATE};
  }

  // Keep, tightened to 150 ms around the voiced frames, inside the segment's own span.
  std::optional<std::uint64_t> a, b;
  for (std::uint64_t f = frames.first; f < frames.end; ++f) {
    if (!profile.voiced(f)) continue;
    if (!a) a = f;
    b = f;
  }
  if (!a) return SegmentKeep{offset + t0s, offset + t1s};
  const std::int64_t first =
      std::max(std::max<std::int64_t>(FRAME * static_cast<std::int64_t>(*a) - 2'400, 0),
               static_cast<std::int64_t>(s0));
  // 4,000 samples are the last voiced frame itself (1,600) plus the 150 ms margin; the outer max
  // stops the end from falling before the start.
  const std::int64_t last = std::max(
      std::min(FRAME * static_cast<std::int64_t>(*b) + 4'000, static_cast<std::int64_t>(s1)),
      first);
  return SegmentKeep{static_cast<double>(first) / RATE, static_cast<double>(last) / RATE};
}

}  // namespace mv
