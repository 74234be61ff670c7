#include "whisper_pieces/voice_activity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "support/case_names.h"

namespace mv {
namespace {

// Audio of `frames` whole frames where frame k holds the constant value levels[k].
std::vector<float> frames_at(const std::vector<float>& levels) {
  std::vector<float> samples;
  for (float level : levels) samples.insert(samples.end(), FRAME_SAMPLES, level);
  return samples;
}

TEST(VoiceProfile, EmptyAudioHasNoFramesAndTheFloorThreshold) {
  const VoiceProfile p = build_voice_profile({});
  EXPECT_EQ(p.frame_count(), 0u);
  EXPECT_EQ(p.threshold, 0.003f);
  EXPECT_EQ(count_voiced_frames(p, 0, 0), 0u);
}

TEST(VoiceProfile, DigitalSilenceIsNeverVoiced) {
  const std::vector<float> silence(10 * SAMPLE_RATE, 0.0f);
  const VoiceProfile p = build_voice_profile(silence);
  ASSERT_EQ(p.frame_count(), 100u);
  EXPECT_EQ(p.threshold, 0.003f);
  for (float rms : p.frame_rms) EXPECT_EQ(rms, 0.0f);
  EXPECT_EQ(count_voiced_frames(p, 0, silence.size()), 0u);
  EXPECT_FALSE(chunk_has_voice(p, 0, silence.size()));
}

struct PercentileCase {
  std::size_t frames;
  std::size_t rank;  // position of the chosen frame in ascending loudness
};

class ThresholdPercentile : public testing::TestWithParam<PercentileCase> {};

TEST_P(ThresholdPercentile, UsesTheFrameAtNinetyFivePercent) {
  const auto c = GetParam();
  // Distinct loudness per frame, shuffled so the order of the audio does not matter.
  std::vector<float> levels(c.frames);
  for (std::size_t k = 0; k < c.frames; ++k) levels[k] = 0.05f + 0.01f * static_cast<float>(k);
  std::vector<float> shuffled = levels;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  const VoiceProfile p = build_voice_profile(frames_at(shuffled));
  const auto loud = build_voice_profile(frames_at({levels[c.rank]}));
  EXPECT_EQ(p.threshold, loud.frame_rms[0] * 0.15f);
}

INSTANTIATE_TEST_SUITE_P(FrameCounts, ThresholdPercentile,
                         testing::Values(PercentileCase{1, 0}, PercentileCase{20, 19},
                                         PercentileCase{100, 95}),
                         [](const auto& info) {
                           return test::case_name(std::to_string(info.param.frames) + " frames",
                                                  info.index);
                         });

TEST(VoiceProfile, QuietRecordingGetsTheFloorThreshold) {
  // 0.019 × 0.15 is below the floor.
  const VoiceProfile p = build_voice_profile(frames_at(std::vector<float>(50, 0.019f)));
  EXPECT_EQ(p.threshold, 0.003f);
  EXPECT_EQ(count_voiced_frames(p, 0, 50 * FRAME_SAMPLES), 50u);
}

TEST(VoiceProfile, ShortLastFrameDividesByItsOwnLength) {
  std::vector<float> samples(FRAME_SAMPLES, 0.0f);
  samples.insert(samples.end(), 400, 0.5f);
  const VoiceProfile p = build_voice_profile(samples);
  ASSERT_EQ(p.frame_count(), 2u);
  EXPECT_EQ(p.frame_rms[1], 0.5f);
}

TEST(VoiceProfile, RmsSumsSquaresInSampleOrder) {
  // Sixteen frames take the side-by-side path, the seventeenth the single one; both must match
  // a plain left-to-right float sum.
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  std::vector<float> samples(17 * FRAME_SAMPLES);
  for (float& s : samples) s = noise(rng);
  const VoiceProfile p = build_voice_profile(samples);
  for (std::size_t k = 0; k < 17; ++k) {
    float s = 0.0f;
    for (std::size_t i = 0; i < FRAME_SAMPLES; ++i) {
      const float x = samples[k * FRAME_SAMPLES + i];
      s += x * x;
    }
    EXPECT_EQ(p.frame_rms[k], std::sqrt(s / 1600.0f)) << "frame " << k;
  }
}

TEST(VoiceCounting, FramesOfARangeIncludePartlyCoveredOnes) {
  const VoiceProfile p = build_voice_profile(frames_at({0.5f, 0.5f, 0.0f, 0.5f, 0.5f}));
  EXPECT_EQ(count_voiced_frames(p, 0, 1), 1u);
  EXPECT_EQ(count_voiced_frames(p, 1599, 1601), 2u);
  EXPECT_EQ(count_voiced_frames(p, 3200, 4800), 0u);
  EXPECT_EQ(count_voiced_frames(p, 0, 1'000'000), 4u);  // clipped to the frames there are
  EXPECT_EQ(count_voiced_frames(p, 5000, 4000), 0u);    // empty range
}

TEST(ChunkVoice, ThreeVoicedFramesAreEnoughTwoAreNot) {
  for (std::size_t voiced : {2u, 3u}) {
    std::vector<float> levels(100, 0.0f);
    for (std::size_t k = 0; k < voiced; ++k) levels[10 + 5 * k] = 0.4f;
    const VoiceProfile p = build_voice_profile(frames_at(levels));
    EXPECT_EQ(chunk_has_voice(p, 0, 100 * FRAME_SAMPLES), voiced == 3) << voiced;
  }
}

struct ChunkEndCase {
  const char* name;
  std::uint64_t start;
  std::uint64_t remaining;
  std::vector<std::uint64_t> quiet_windows;  // window starts (relative) made silent
  std::uint64_t expected_end;                // relative to start; 0 means "the end of audio"
};

class ChunkEnd : public testing::TestWithParam<ChunkEndCase> {};

TEST_P(ChunkEnd, CutsAtTheQuietestWindowCentre) {
  const auto& c = GetParam();
  std::vector<float> samples(c.start + c.remaining, 0.2f);
  for (auto w : c.quiet_windows) {
    std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(c.start + w), 3'200, 0.0f);
  }
  const std::uint64_t expected = c.expected_end == 0 ? samples.size() : c.start + c.expected_end;
  EXPECT_EQ(choose_chunk_end(samples, c.start), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkEnd,
    testing::Values(
        ChunkEndCase{"exactly30sLeftTakesTheRest", 0, 480'000, {}, 0},
        ChunkEndCase{"lessLeftTakesTheRest", 123'456, 100, {}, 0},
        ChunkEndCase{"oneMoreSampleIsCut_equalWindowsEarliestWins", 0, 480'001, {}, 321'600},
        ChunkEndCase{"quietWindow", 0, 900'000, {400'000}, 401'600},
        ChunkEndCase{"twoEquallyQuietWindowsEarliestWins", 0, 900'000, {430'400, 350'400}, 352'000},
        ChunkEndCase{"lastWindowCounts", 80'000, 900'000, {468'800}, 470'400},
        ChunkEndCase{"quietPastTheLimitIsIgnored", 80'000, 900'000, {472'000}, 321'600},
        ChunkEndCase{"unalignedStart", 12'345, 1'000'000, {333'600}, 335'200}),
    [](const auto& info) { return std::string(info.param.name); });

struct NextStartCase {
  const char* name;
  std::uint64_t segments;
  double resume;
  std::uint64_t expected;  // relative to the chunk start
};

class NextStart : public testing::TestWithParam<NextStartCase> {};

TEST_P(NextStart, ResumesOnlyStrictlyInsideTheBounds) {
  const auto& c = GetParam();
  const std::uint64_t start = 160'000, end = start + 480'000;  // a 30 s chunk
  EXPECT_EQ(next_chunk_start(start, end, c.resume, c.segments), start + c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NextStart,
    testing::Values(NextStartCase{"noSegments", 0, 10.0, 480'000},
                    NextStartCase{"halfSecondExactly", 2, 0.5, 480'000},
                    NextStartCase{"justAboveHalfSecond", 2, 0.5625, 9'000},
                    NextStartCase{"inside", 1, 12.25, 196'000},
                    NextStartCase{"lengthMinusThreeExactly", 1, 27.0, 480'000},
                    NextStartCase{"justBelowLengthMinusThree", 1, 26.9375, 431'000},
                    NextStartCase{"nan", 1, std::numeric_limits<double>::quiet_NaN(), 480'000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SampleIndex, ConversionsSaturate) {
  EXPECT_EQ(floor_to_index(-3.5), 0u);
  EXPECT_EQ(floor_to_index(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(floor_to_index(7.99), 7u);
  EXPECT_EQ(ceil_to_index(7.01), 8u);
  EXPECT_EQ(ceil_to_index(-0.5), 0u);
  EXPECT_EQ(floor_to_index(1e30), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace mv
