/*
 * Pins the exact JSON text of a transcript progress payload and the way the payload is sent to the
 * app's windows. The JSON cases compare whole strings, so key order, number format and escaping
 * all count. The sending case puts a HeadlessApp with a callback in place of real windows and
 * looks at the target and event name it receives.
 */
#include "transcript/progress_payload.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/headless_app.h"

namespace mv {
namespace {

TEST(TranscriptProgressJson, KeysInMemberOrderAndNullsForTheUnused) {
  TranscriptProgressPayload p{
      "transcribe", "Transcribing… 1% (0:01 elapsed)", 45.55, false, std::nullopt, std::nullopt};
  EXPECT_EQ(transcript_progress_json(p),
            R"j({"phase":"transcribe","message":"Transcribing… 1% (0:01 elapsed)",)j"
            R"j("percent":45.55,"done":false,"error":null,"segments":null})j");
}

TEST(TranscriptProgressJson, FinalEventsCarrySegmentsOrTheError) {
  // An empty segment list is still a list: it must come out as [], distinct from the null written
  // when segments is unset.
  TranscriptProgressPayload none{"done", "Done",       100.0,
                                 true,   std::nullopt, std::vector<TranscriptSegment>{}};
  EXPECT_EQ(transcript_progress_json(none),
            R"j({"phase":"done","message":"Done","percent":100.0,"done":true,"error":null,)j"
            R"j("segments":[]})j");

  // 12.350000000000001 must keep all its digits and the quotes around Smith must be escaped, or a
  // reader would not get the same values back.
  TranscriptProgressPayload some{"done",
                                 "Done",
                                 100.0,
                                 true,
                                 std::nullopt,
                                 std::vector<TranscriptSegment>{{0.0, 1.05, "Mr. \"Smith\"."},
                                                                {12.350000000000001, 14.0, "x"}}};
  EXPECT_EQ(transcript_progress_json(some),
            R"j({"phase":"done","message":"Done","percent":100.0,"done":true,"error":null,)j"
            R"j("segments":[{"start":0.0,"end":1.05,"text":"Mr. \"Smith\"."},)j"
            R"j({"start":12.350000000000001,"end":14.0,"text":"x"}]})j");

  TranscriptProgressPayload failed{"error", "Canceled", 100.0, true, "Canceled", std::nullopt};
  EXPECT_EQ(transcript_progress_json(failed),
            R"j({"phase":"error","message":"Canceled","percent":100.0,"done":true,)j"
            R"j("error":"Canceled","segments":null})j");
}

TEST(EmitTranscriptProgress, SendsToEveryWindowAndSurvivesAFailingShell) {
  std::vector<std::string> seen;
  HeadlessApp app([&](const std::string& target, const std::string& event, const std::string&) {
    seen.push_back(target + " " + event);
  });
  emit_transcript_progress(app, TranscriptProgressPayload{"load", "m", 42.0});
  EXPECT_EQ(seen, std::vector<std::string>{"* transcript-progress"});

  HeadlessApp broken([](const std::string&, const std::string&, const std::string&) {
    throw std::runtime_error("window gone");
  });
  // No assertion is needed: gtest fails the test if the callback's exception escapes from this
  // call.
  emit_transcript_progress(broken, TranscriptProgressPayload{"load", "m", 42.0});
}

}  // namespace
}  // namespace mv
