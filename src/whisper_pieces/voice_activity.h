// Voice activity of a whole recording (100 ms frames against one threshold) and the planning of
// recognition chunks of at most 30 s cut at quiet points.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace mv {

inline constexpr std::uint64_t SAMPLE_RATE = 16'000;
inline constexpr std::uint64_t FRAME_SAMPLES = 1'600;

struct VoiceProfile {
  std::vector<float> frame_rms;  // one per frame; the last frame may be short
  float threshold = 0.003f;

  std::uint64_t frame_count() const { return frame_rms.size(); }
  bool voiced(std::uint64_t frame) const { return frame_rms[frame] > threshold; }
};

// The frames that overlap samples a..b (b excluded), as a half-open frame range.
struct FrameRange {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  bool empty() const { return end <= first; }
};
FrameRange frames_of(const VoiceProfile& profile, std::uint64_t a, std::uint64_t b);

VoiceProfile build_voice_profile(std::span<const float> samples);

std::uint64_t count_voiced_frames(const VoiceProfile& profile, std::uint64_t a, std::uint64_t b);

// The end (excluded) of the chunk that starts at `start`.
std::uint64_t choose_chunk_end(std::span<const float> samples, std::uint64_t start);

// True when the chunk holds at least 0.3 s of voiced frames.
bool chunk_has_voice(const VoiceProfile& profile, std::uint64_t start, std::uint64_t end);

// Where the next chunk starts after a recognised chunk whose speech was used up to
// `resume_offset` seconds from its start.
std::uint64_t next_chunk_start(std::uint64_t start, std::uint64_t end, double resume_offset,
                               std::uint64_t segment_count);

// ⌊x⌋ as a sample index: negative values and NaN become 0, huge ones saturate.
std::uint64_t floor_to_index(double x);
// ⌈x⌉ likewise.
std::uint64_t ceil_to_index(double x);

// Minimum and maximum where a NaN operand is ignored (the other one wins).
double min_ignoring_nan(double a, double b);
double max_ignoring_nan(double a, double b);

}  // namespace mv
