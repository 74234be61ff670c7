/*
 * Measures loudness per 100 ms frame, derives one threshold for the whole recording from it, and
 * plans where recognition chunks begin and end. The profile is built once from all samples; the
 * voice tests then only compare stored frame levels with the threshold. Chunk ends are searched in
 * the raw samples instead, with finer steps than the frames. The conversion helpers at the end
 * give NaN and out-of-range values a defined result, so computed times can become sample or frame
 * indexes.
 */
#include "whisper_pieces/voice_activity.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace mv {

namespace {

constexpr std::uint64_t CHUNK_MAX = 480'000;         // 30 s
constexpr std::uint64_t CUT_SEARCH_LIMIT = 472'000;  // windows end by 29.5 s
constexpr std::uint64_t CUT_SEARCH_FROM = 320'000;   // 20 s
constexpr std::uint64_t CUT_WINDOW = 3'200;          // 200 ms
constexpr std::uint64_t CUT_STEP = 800;              // 50 ms

// Sums of squares in sample order; several independent sums run side by side so the additions
// of one sum keep their order while the processor overlaps them.
template <std::size_t Lanes>
void sums_of_squares(const float* data, std::size_t stride, std::size_t length, float* out) {
  float acc[Lanes] = {};
  for (std::size_t i = 0; i < length; ++i) {
    for (std::size_t l = 0; l < Lanes; ++l) {
      // Each lane reads its own stretch, starting l * stride samples in; the stretches overlap
      // when stride is below length.
      const float x = data[l * stride + i];
      acc[l] += x * x;
    }
  }
  for (std::size_t l = 0; l < Lanes; ++l) out[l] = acc[l];
}

float sum_of_squares(const float* data, std::size_t length) {
  float s = 0.0f;
  sums_of_squares<1>(data, 0, length, &s);
  return s;
}

}  // namespace

FrameRange frames_of(const VoiceProfile& profile, std::uint64_t a, std::uint64_t b) {
  const std::uint64_t k = profile.frame_count();
  // Rounds outwards: samples 1,500 to 1,700 touch frames 0 and 1, giving 0..2. Only the end is
  // capped, so a start past the profile yields an empty range.
  return FrameRange{a / FRAME_SAMPLES, std::min(b / FRAME_SAMPLES + (b % FRAME_SAMPLES != 0), k)};
}

VoiceProfile build_voice_profile(std::span<const float> samples) {
  VoiceProfile profile;
  const std::size_t n = samples.size();
  const std::size_t k = (n + FRAME_SAMPLES - 1) / FRAME_SAMPLES;
  profile.frame_rms.resize(k);
  const std::size_t full = n / FRAME_SAMPLES;
  constexpr std::size_t LANES = 8;
  float sums[LANES];
  std::size_t frame = 0;
  for (; frame + LANES <= full; frame += LANES) {
    sums_of_squares<LANES>(samples.data() + frame * FRAME_SAMPLES, FRAME_SAMPLES, FRAME_SAMPLES,
                           sums);
    for (std::size_t l = 0; l < LANES; ++l) {
      profile.frame_rms[frame + l] = std::sqrt(sums[l] / static_cast<float>(FRAME_SAMPLES));
    }
  }
  for (; frame < k; ++frame) {
    const std::size_t begin = frame * FRAME_SAMPLES;
    // A short last frame is divided by its own length, so missing samples do not lower its level.
    const std::size_t len = std::min<std::size_t>(FRAME_SAMPLES, n - begin);
    profile.frame_rms[frame] =
        std::sqrt(sum_of_squares(samples.data() + begin, len) / static_cast<float>(len));
  }

  if (k == 0) {
    profile.threshold = 0.003f;
    return profile;
  }
  // nth_element reorders its input, so it works on a copy; frame_rms must stay in time order.
  std::vector<float> sorted = profile.frame_rms;
  const std::size_t index = k * 95 / 100;
  // NaN (from NaN samples) orders last, so the ordering stays strict and weak.
  auto less = [](float a, float b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(index),
                   sorted.end(), less);
  const float p = sorted[index];
  // The threshold is 15% of the 95th-percentile level, which a few very loud frames barely move,
  // and at least 0.003: a level of 0.2 gives 0.03, one of 0.01 gives 0.003.
  profile.threshold = std::isnan(p) ? 0.003f : std::max(p * 0.15f, 0.003f);
  return profile;
}

std::uint64_t count_voiced_frames(const VoiceProfile& profile, std::uint64_t a, std::uint64_t b) {
  const FrameRange range = frames_of(profile, a, b);
  std::uint64_t count = 0;
  for (std::uint64_t f = range.first; f < range.end; ++f) count += profile.voiced(f) ? 1 : 0;
  return count;
}

std::uint64_t choose_chunk_end(std::span<const float> samples, std::uint64_t start) {
  const std::uint64_t n = samples.size();
  // The min keeps the unsigned subtraction from wrapping when start lies past the end.
  const std::uint64_t remaining = n - std::min(start, n);
  if (remaining <= CHUNK_MAX) return n;
  const std::uint64_t limit = std::min(start + CUT_SEARCH_LIMIT, n);
  // The full 30 s remain the answer if no window compares lower, as with NaN samples.
  std::uint64_t end = start + CHUNK_MAX;
  float best = FLT_MAX;

  // Windows overlap, but each sum is taken on its own, in sample order.
  constexpr std::size_t LANES = 4;
  std::uint64_t w = start + CUT_SEARCH_FROM;
  float sums[LANES];
  auto consider = [&](std::uint64_t window, float e) {
    if (e < best) {
      best = e;
      // Cuts in the middle of the 200 ms window, so the chunk ends between 20.1 s and 29.4 s after
      // its start. On a tie the earliest window stays.
      end = window + FRAME_SAMPLES;
    }
  };
  for (; w + (LANES - 1) * CUT_STEP + CUT_WINDOW <= limit; w += LANES * CUT_STEP) {
    sums_of_squares<LANES>(samples.data() + w, CUT_STEP, CUT_WINDOW, sums);
    for (std::size_t l = 0; l < LANES; ++l) consider(w + l * CUT_STEP, sums[l]);
  }
  // Takes the last windows, too few to fill all the lanes.
  for (; w + CUT_WINDOW <= limit; w += CUT_STEP) {
    consider(w, sum_of_squares(samples.data() + w, CUT_WINDOW));
  }
  return end;
}

bool chunk_has_voice(const VoiceProfile& profile, std::uint64_t start, std::uint64_t end) {
  return static_cast<double>(count_voiced_frames(profile, start, end)) * 0.1 >= 0.3;
}

std::uint64_t next_chunk_start(std::uint64_t start, std::uint64_t end, double resume_offset,
                               std::uint64_t segment_count) {
  if (segment_count == 0) return end;
  const double length = static_cast<double>(end - start) / static_cast<double>(SAMPLE_RATE);
  // Resuming needs more than 0.5 s of progress and more than 3 s left: in a 30 s chunk 12.4 is
  // used, while 28 moves on to the end. NaN fails the comparison and also gives the end.
  if (0.5 < resume_offset && resume_offset < length - 3.0) {
    return start + floor_to_index(resume_offset * static_cast<double>(SAMPLE_RATE));
  }
  return end;
}

std::uint64_t floor_to_index(double x) {
  // Written as a negation so that NaN lands here as well.
  if (!(x > 0.0)) return 0;
  const double f = std::floor(x);
  // This is 2^64; converting a double that large to the integer type would be undefined.
  if (f >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(f);
}

std::uint64_t ceil_to_index(double x) {
  if (!(x > 0.0)) return 0;
  const double c = std::ceil(x);
  if (c >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(c);
}

double min_ignoring_nan(double a, double b) {
  // std::min alone would give a result that depends on which operand is NaN.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

double max_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

}  // namespace mv
