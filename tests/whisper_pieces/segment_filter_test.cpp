#include "whisper_pieces/segment_filter.h"

#include <gtest/gtest.h>

#include <vector>

namespace mv {
namespace {

// A profile over `seconds` of audio where exactly the listed frames are voiced.
VoiceProfile profile_with_voice(double seconds, const std::vector<std::uint64_t>& voiced) {
  VoiceProfile p;
  p.frame_rms.assign(static_cast<std::size_t>(seconds * 10), 0.0f);
  for (auto f : voiced) p.frame_rms[f] = 0.5f;
  p.threshold = 0.075f;
  return p;
}

std::vector<std::uint64_t> frame_span(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> v;
  for (auto f = first; f <= last; ++f) v.push_back(f);
  return v;
}

std::vector<std::uint64_t> concat(std::vector<std::uint64_t> a,
                                  const std::vector<std::uint64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct VerdictCase {
  const char* name;
  const char* text;
  std::int64_t t0, t1;
  std::uint64_t chunk_start;
  std::vector<std::uint64_t> voiced;
  SegmentVerdict expected;
};

class JudgeSegment : public testing::TestWithParam<VerdictCase> {};

TEST_P(JudgeSegment, FollowsTheRulesInOrder) {
  const auto& c = GetParam();
  const VoiceProfile p = profile_with_voice(60.0, c.voiced);
  const std::uint64_t n = 60 * SAMPLE_RATE;
  const SegmentVerdict v = judge_segment(c.text, c.t0, c.t1, c.chunk_start, n, p);
  ASSERT_EQ(v.index(), c.expected.index());
  if (auto* k = std::get_if<SegmentKeep>(&v)) {
    const auto& e = std::get<SegmentKeep>(c.expected);
    EXPECT_DOUBLE_EQ(k->start, e.start);
    EXPECT_DOUBLE_EQ(k->end, e.end);
  } else if (auto* lk = std::get_if<SegmentLongKeep>(&v)) {
    const auto& e = std::get<SegmentLongKeep>(c.expected);
    EXPECT_DOUBLE_EQ(lk->start, e.start);
    EXPECT_DOUBLE_EQ(lk->end, e.end);
  } else if (auto* ld = std::get_if<SegmentLongDrop>(&v)) {
    EXPECT_DOUBLE_EQ(ld->resume, std::get<SegmentLongDrop>(c.expected).resume);
  }
}

const auto ALL_VOICED = frame_span(0, 599);

INSTANTIATE_TEST_SUITE_P(
    Rules, JudgeSegment,
    testing::Values(
        VerdictCase{"emptyText", "", 0, 300, 0, ALL_VOICED, SegmentDrop{}},
        VerdictCase{"oneWordQuarterSecond", "Hello", 100, 125, 0, ALL_VOICED, SegmentDrop{}},
        VerdictCase{"oneWordOverPoint4Passes", "Hello", 100, 140, 0, ALL_VOICED,
                    SegmentKeep{1.0, 1.4}},
        VerdictCase{"twoWordsOverPoint2", "Hello there", 100, 120, 0, ALL_VOICED, SegmentDrop{}},
        VerdictCase{"tenWordsOver1.1", "a b c d e f g h i j", 100, 210, 0, ALL_VOICED,
                    SegmentDrop{}},
        VerdictCase{
            "threeWordsTwoVoicedFrames", "one two three", 100, 300, 0, {12, 13}, SegmentDrop{}},
        VerdictCase{"threeWordsThreeVoicedFrames",
                    "one two three",
                    100,
                    300,
                    0,
                    {12, 13, 14},
                    SegmentKeep{1.05, 1.65}},
        VerdictCase{"oneWordOneVoicedFrame", "Yes", 100, 200, 0, {15}, SegmentKeep{1.35, 1.75}},
        VerdictCase{"twoWordsOneVoicedFrame", "Yes sir", 100, 200, 0, {15}, SegmentDrop{}},
        VerdictCase{
            "twoWordsTwoVoicedFrames", "Yes sir", 100, 200, 0, {15, 16}, SegmentKeep{1.35, 1.85}},
        // Tightening, chunk start 0: 2.5 s to 5.0 s with voiced frames 30 to 40.
        VerdictCase{"tightened", "one two three", 250, 500, 0, frame_span(30, 40),
                    SegmentKeep{2.85, 4.25}},
        // The margins never leave the segment's span.
        VerdictCase{"marginsClippedToTheSegment", "one two three", 250, 500, 0, frame_span(24, 55),
                    SegmentKeep{2.5, 5.0}},
        // Times of a later chunk are absolute; frames before the segment do not count.
        VerdictCase{"laterChunk", "one two three", 50, 300, 160'000,
                    concat({100, 101, 102}, frame_span(112, 120)), SegmentKeep{11.05, 12.25}},
        // Five words over 7 s is not long (2 × (3.0 + 1.0) = 8 > 7).
        VerdictCase{"fiveWordsSevenSecondsNotLong", "a b c d e", 100, 800, 0, frame_span(10, 79),
                    SegmentKeep{1.0, 8.0}},
        // 6.00 s is not more than 6.0.
        VerdictCase{"sixSecondsNotLong", "a b", 0, 600, 0, frame_span(0, 59),
                    SegmentKeep{0.0, 6.0}},
        // Two words over 7 s: voice from 0.4 s after its start, for 2 s.
        VerdictCase{"longKeepToTheRunEnd", "a b", 100, 800, 0, frame_span(14, 33),
                    SegmentLongKeep{1.4, 3.4}},
        VerdictCase{"longKeepCappedByWords", "a b", 100, 800, 0, frame_span(14, 79),
                    SegmentLongKeep{1.4, 4.3}},
        // Gaps of up to two unvoiced frames are bridged.
        VerdictCase{"longKeepBridgesShortGaps",
                    "a b",
                    100,
                    800,
                    0,
                    {11, 12, 15, 16, 17},
                    SegmentLongKeep{1.1, 1.8}},
        // Voice that starts 2 s in: thrown away, resume 0.15 s before the run.
        VerdictCase{"longDropBeforeT1", "a b", 100, 800, 0, frame_span(30, 40),
                    SegmentLongDrop{2.85}},
        VerdictCase{"longDropInALaterChunk", "a b", 100, 800, 160'000, frame_span(130, 140),
                    SegmentLongDrop{2.85}},
        // A two-frame run followed by three quiet frames does not count; the next run starts
        // exactly 0.5 s in, which is late enough to drop.
        VerdictCase{
            "shortRunSkipped", "a b", 100, 800, 0, {10, 11, 15, 16, 17}, SegmentLongDrop{1.35}},
        // No run of three frames anywhere: resume at the segment's end.
        VerdictCase{
            "longDropAtT1", "a b", 100, 800, 0, {20, 21, 30, 31, 40}, SegmentLongDrop{8.0}}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(JudgeSegment, WhiteSpaceIsUnicodeWhiteSpace) {
  // Words separated by U+3000 and U+00A0 count as three: they need three voiced frames.
  const VoiceProfile p = profile_with_voice(10.0, {12, 13});
  EXPECT_EQ(judge_segment("one\u3000two\u00A0three", 100, 300, 0, 10 * SAMPLE_RATE, p).index(), 0u);
  EXPECT_EQ(judge_segment("one-two-three", 100, 300, 0, 10 * SAMPLE_RATE, p).index(), 1u);
}

TEST(JudgeSegment, SegmentPastTheAudioEndIsClipped) {
  // A chunk near the end whose segment claims time past the last sample.
  const std::uint64_t n = 100 * FRAME_SAMPLES;
  const VoiceProfile p = profile_with_voice(10.0, frame_span(90, 99));
  const auto v = judge_segment("one two", 0, 300, 144'000, n, p);
  ASSERT_TRUE(std::holds_alternative<SegmentKeep>(v));
  EXPECT_DOUBLE_EQ(std::get<SegmentKeep>(v).start, 9.0);
  EXPECT_DOUBLE_EQ(std::get<SegmentKeep>(v).end, 10.0);
}

}  // namespace
}  // namespace mv
