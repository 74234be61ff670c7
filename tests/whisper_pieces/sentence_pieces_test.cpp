/*
 * Checks how a transcript segment's text is cut into sentences and how its time span is shared out
 * among the pieces. The first table feeds each text through split_sentences and that result
 * through merge_short_pieces, which folds one-word pieces into a neighbour. The later tests hand
 * text, span and a made-up loudness profile to time_sentence_pieces and compare the cuts it picks,
 * in seconds. The tests share no state, so they can run in any order.
 */
#include "whisper_pieces/sentence_pieces.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/case_names.h"

namespace mv {
namespace {

using Pieces = std::vector<std::string>;

// One text with the pieces expected after the cut and again after the merge; the two differ only
// where a piece is a single word.
struct SplitCase {
  const char* text;
  Pieces split;
  Pieces merged;
};

class SentenceSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(SentenceSplit, CutsAfterSentenceEndsBeforeLikelySentenceStarts) {
  const auto& c = GetParam();
  const Pieces split = split_sentences(c.text);
  EXPECT_EQ(split, c.split);
  // Merges the actual split rather than c.split, so a wrong cut can fail both expectations.
  EXPECT_EQ(merge_short_pieces(split), c.merged);
}

// Cases with one expected piece pin where no cut may fall: after an abbreviation, before a
// lowercase letter, without white space, or across two spaces ("It ends.  A b").
INSTANTIATE_TEST_SUITE_P(
    Texts, SentenceSplit,
    testing::Values(
        SplitCase{"Mr. Smith arrived. He sat down.",
                  {"Mr. Smith arrived.", "He sat down."},
                  {"Mr. Smith arrived.", "He sat down."}},
        SplitCase{"It cost 5 dollars. 10 people came.",
                  {"It cost 5 dollars.", "10 people came."},
                  {"It cost 5 dollars.", "10 people came."}},
        SplitCase{"She left. 'Why?' he asked.",
                  {"She left.", "'Why?' he asked."},
                  {"She left.", "'Why?' he asked."}},
        SplitCase{"He said. \"Go now.\" Then \u201CStop here.\u201D",
                  {"He said.", "\"Go now.\" Then \u201CStop here.\u201D"},
                  {"He said.", "\"Go now.\" Then \u201CStop here.\u201D"}},
        SplitCase{"See e.g. Paris now.", {"See e.g. Paris now."}, {"See e.g. Paris now."}},
        SplitCase{"The U.S. Army came.", {"The U.S. Army came."}, {"The U.S. Army came."}},
        SplitCase{"apples etc. The end", {"apples etc. The end"}, {"apples etc. The end"}},
        SplitCase{"No. Seven", {"No. Seven"}, {"No. Seven"}},
        SplitCase{"Meet DR. Who. Now then.",
                  {"Meet DR. Who.", "Now then."},
                  {"Meet DR. Who.", "Now then."}},
        SplitCase{"Really? Yes.", {"Really?", "Yes."}, {"Really? Yes."}},
        SplitCase{"Stop! Go on now.", {"Stop!", "Go on now."}, {"Stop! Go on now."}},
        SplitCase{"Come here. Bye.", {"Come here.", "Bye."}, {"Come here. Bye."}},
        SplitCase{"Yes.", {"Yes."}, {"Yes."}},
        SplitCase{"yes. no way", {"yes. no way"}, {"yes. no way"}},
        SplitCase{"Hello.World is here.", {"Hello.World is here."}, {"Hello.World is here."}},
        SplitCase{"So it ends. A", {"So it ends.", "A"}, {"So it ends. A"}},
        SplitCase{"It ends.  A b", {"It ends.  A b"}, {"It ends.  A b"}},
        // Uppercase is the binary property: circled and Roman-numeral capitals start sentences.
        SplitCase{"See here. \u24B6 marks it.",
                  {"See here.", "\u24B6 marks it."},
                  {"See here.", "\u24B6 marks it."}},
        SplitCase{"Part one. \u2160 is next.",
                  {"Part one.", "\u2160 is next."},
                  {"Part one.", "\u2160 is next."}},
        SplitCase{"Bonjour Paris. \u00C9t\u00E9 ici.",
                  {"Bonjour Paris.", "\u00C9t\u00E9 ici."},
                  {"Bonjour Paris.", "\u00C9t\u00E9 ici."}},
        // White space is Unicode White_Space.
        SplitCase{
            "One more.\u3000Two more.", {"One more.", "Two more."}, {"One more.", "Two more."}},
        SplitCase{"\u79C1\u306F\u884C\u304D\u307E\u3059\u3002\u3042\u306A\u305F\u3082\u3002",
                  {"\u79C1\u306F\u884C\u304D\u307E\u3059\u3002\u3042\u306A\u305F\u3082\u3002"},
                  {"\u79C1\u306F\u884C\u304D\u307E\u3059\u3002\u3042\u306A\u305F\u3082\u3002"}}),
    [](const auto& info) { return test::case_name(info.param.text, info.index); });

TEST(MergeShortPieces, OneWordPiecesJoinTheNext) {
  EXPECT_EQ(merge_short_pieces({"Oh.", "Well.", "I see now."}),
            (Pieces{"Oh. Well.", "I see now."}));
  // "Yes." goes forward to "No." rather than back, so "Fine then." is left alone.
  EXPECT_EQ(merge_short_pieces({"Fine then.", "Yes.", "No."}), (Pieces{"Fine then.", "Yes. No."}));
  // A one-word piece at the end joins the previous one.
  EXPECT_EQ(merge_short_pieces({"Fine then.", "Yes."}), (Pieces{"Fine then. Yes."}));
  // With no neighbour to join, a one-word piece stays as it is.
  EXPECT_EQ(merge_short_pieces({"Yes."}), (Pieces{"Yes."}));
  EXPECT_EQ(merge_short_pieces({}), Pieces{});
}

// Frames of 10 s to 14 s and some room after; every frame loud but the quiet one.
VoiceProfile loud_profile_with_quiet_frame(std::int64_t quiet) {
  VoiceProfile p;
  // At 0.1 s a frame, 160 frames reach from 0 to 16 s.
  p.frame_rms.assign(160, 0.5f);
  // A negative index means no quiet frame; any other must be below 160.
  if (quiet >= 0) p.frame_rms[static_cast<std::size_t>(quiet)] = 0.01f;
  p.threshold = 0.075f;
  return p;
}

// Two pieces of twenty characters each.
constexpr const char* TWO_PIECES = "The cat sat down ok. Then it ran away ok.";

// The cut is the middle of the chosen frame: frame 112 spans 11.2 to 11.3 s, giving 11.25. Frames
// 111 and 128 lie just outside the candidates, so their quiet is ignored.
struct BoundaryCase {
  std::int64_t quiet_frame;
  double cut;
};

class SentenceBoundary : public testing::TestWithParam<BoundaryCase> {};

TEST_P(SentenceBoundary, LandsOnTheQuietestCandidateFrame) {
  const auto& c = GetParam();
  const auto out =
      time_sentence_pieces(TWO_PIECES, 10.0, 14.0, loud_profile_with_quiet_frame(c.quiet_frame));
  // Must stop the test here, since the next lines index both entries.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (TranscriptSegment{10.0, c.cut, "The cat sat down ok."}));
  EXPECT_EQ(out[1], (TranscriptSegment{c.cut, 14.0, "Then it ran away ok."}));
}

// Candidates are frames 112 to 127; among equals the first (112) wins.
INSTANTIATE_TEST_SUITE_P(QuietFrames, SentenceBoundary,
                         testing::Values(BoundaryCase{123, 12.350000000000001},
                                         BoundaryCase{112, 11.25}, BoundaryCase{127, 12.75},
                                         BoundaryCase{111, 11.25}, BoundaryCase{128, 11.25},
                                         BoundaryCase{-1, 11.25}),
                         [](const auto& info) {
                           return test::case_name(
                               "quiet frame " + std::to_string(info.param.quiet_frame), info.index);
                         });

TEST(SentencePieces, NoCandidateFramesKeepsTheIdealCut) {
  // A profile that ends before the segment: no frame to look at.
  VoiceProfile p;
  const auto out = time_sentence_pieces(TWO_PIECES, 10.0, 14.0, p);
  ASSERT_EQ(out.size(), 2u);
  // Both pieces have 20 of the 40 characters, so the cut is 10 + 4 × 20/40 = 12.0.
  EXPECT_EQ(out[0].end, 12.0);
  EXPECT_EQ(out[1].start, 12.0);
}

// Three pieces of 0.1 s would fit in this 0.5 s, so splitting needs more room than that minimum;
// the 0.8 s for three pieces in the last test is enough.
TEST(SentencePieces, TooShortForItsPiecesKeepsOneEntry) {
  const std::string text = "One two. Three four. Five six.";
  const auto out = time_sentence_pieces(text, 3.0, 3.5, loud_profile_with_quiet_frame(-1));
  EXPECT_EQ(out, (std::vector<TranscriptSegment>{{3.0, 3.5, text}}));
}

// Neither the double space nor the newline may be normalised when nothing is cut.
TEST(SentencePieces, SinglePieceKeepsTheTextExactly) {
  const std::string text = "Keep  these\nspaces as they are";
  const auto out = time_sentence_pieces(text, 1.0, 4.0, loud_profile_with_quiet_frame(-1));
  EXPECT_EQ(out, (std::vector<TranscriptSegment>{{1.0, 4.0, text}}));
}

TEST(SentencePieces, PiecesFollowEachOtherAndStayInsideTheSegment) {
  // Three pieces over a short span: the limits keep each piece at least 0.1 s long.
  const auto out = time_sentence_pieces("Go there now. Come back soon. Then we eat.", 20.0, 20.8,
                                        loud_profile_with_quiet_frame(-1));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out.front().start, 20.0);
  EXPECT_EQ(out.back().end, 20.8);
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    // Exact equality: neighbours share one cut, with no gap or overlap.
    EXPECT_EQ(out[i].end, out[i + 1].start);
    // The 1e-12 absorbs rounding, as 0.1 has no exact binary form.
    EXPECT_GE(out[i].end, out[i].start + 0.1 - 1e-12);
    // 20.7 is the segment's end less 0.1 s, which leaves the last piece its minimum length.
    EXPECT_LE(out[i].end, 20.7 + 1e-12);
  }
}

}  // namespace
}  // namespace mv
