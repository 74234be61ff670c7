/*
 * Drives run_recognition from audio samples to finished segments, with a scripted recogniser in
 * place of a speech model. The fixture's run() builds a ScriptedRecognizer over the samples, the
 * run hands it chunk after chunk, and the tests compare those chunks, the reports and the events
 * with hand-computed values. Both sides share the TranscriptJobState, so a script step can request
 * a cancel in the middle of a run. Audio is 16 kHz, built from 1,600-sample frames.
 */
#include "transcript/recognition_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/headless_app.h"
#include "core/messages.h"
#include "platform/managed_states.h"
#include "transcript/run_companions.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

std::string en_or_ja(const std::string& en, const std::string& ja) {
  return english_ui() ? en : ja;
}

// One 100 ms frame of a 440 Hz sine (44 whole periods) at amplitude 0.3.
std::vector<float> sine_frame() {
  std::vector<float> frame(1'600);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    frame[i] =
        0.3f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 16'000.0));
  }
  return frame;
}

// Audio from a pattern of frames (true: the sine frame, false: digital silence), repeated to
// `frames` frames.
std::vector<float> pattern_audio(std::size_t frames, const std::vector<bool>& pattern) {
  const auto voice = sine_frame();
  std::vector<float> samples;
  samples.reserve(frames * 1'600);
  for (std::size_t f = 0; f < frames; ++f) {
    // The pattern wraps round, so it must hold at least one entry: an empty one would mean a
    // modulo by zero.
    if (pattern[f % pattern.size()]) {
      samples.insert(samples.end(), voice.begin(), voice.end());
    } else {
      samples.insert(samples.end(), 1'600, 0.0f);
    }
  }
  return samples;
}

// One scripted answer. cancel_and_wait_for_abort overrides the rest and ends in an error;
// cancel_after raises the cancel but still returns error or segments. Tests fill it by position,
// so field order matters.
struct ScriptedChunk {
  std::vector<RecognizedSegment> segments;
  std::optional<std::string> error;
  bool cancel_and_wait_for_abort = false;
  bool cancel_after = false;
};

// Times are in 10 ms units from the start of the chunk: seg(100, 400, ...) in a chunk starting at
// 10 s covers 11 s to 14 s. An empty optional stands for missing text.
RecognizedSegment seg(std::int64_t t0, std::int64_t t1, std::optional<std::string> text) {
  return RecognizedSegment{t0, t1, std::move(text)};
}

// Answers each recognised chunk from a script (chunks past its end find no segment).
class ScriptedRecognizer : public ChunkRecognizer {
 public:
  ScriptedRecognizer(TranscriptJobState& job, const std::vector<float>& samples,
                     std::vector<ScriptedChunk> script)
      : job_(job), base_(samples.data()), script_(std::move(script)) {}

  Status load_model() override {
    ++loads;
    if (load_error) return err(*load_error);
    return ok_status();
  }
  Status init_state() override {
    if (init_error) return err(*init_error);
    return ok_status();
  }
  Result<std::vector<RecognizedSegment>> recognize(std::span<const float> chunk,
                                                   const std::string& language,
                                                   RecognitionRunSignals& signals) override {
    EXPECT_EQ(language, "en");
    // Turns the chunk back into sample offsets. The subtraction is valid only while the run passes
    // views into the very vector given to the constructor, not copies of it.
    const auto start = static_cast<std::uint64_t>(chunk.data() - base_);
    // Recorded before any scripted failure, so failed and aborted chunks count too. The new entry
    // makes calls.size() the one-based number of this step.
    calls.emplace_back(start, start + chunk.size());
    percent_at_call.push_back(signals.real_percent.load());
    if (calls.size() > script_.size()) return std::vector<RecognizedSegment>{};
    const ScriptedChunk& step = script_[calls.size() - 1];
    if (step.cancel_and_wait_for_abort) {
      // This call blocks its thread, so the run must turn the request into signals.abort from
      // another one, or the loop below never ends.
      job_.cancel_requested.store(true);
      while (!signals.abort.load()) std::this_thread::sleep_for(1ms);
      return err("aborted");
    }
    if (step.cancel_after) job_.cancel_requested.store(true);
    if (step.error) return err(*step.error);
    return step.segments;
  }

  std::optional<std::string> load_error, init_error;
  int loads = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  std::vector<std::int32_t> percent_at_call;

 private:
  TranscriptJobState& job_;
  const float* base_;
  std::vector<ScriptedChunk> script_;
};

class RecognitionRun : public testing::Test {
 protected:
  Result<std::vector<TranscriptSegment>> run(const std::vector<float>& samples,
                                             std::vector<ScriptedChunk> script) {
    // Each run gets a new recogniser with empty calls, but the job, payloads and reports carry
    // over between runs in one test.
    recognizer = std::make_unique<ScriptedRecognizer>(job, samples, std::move(script));
    if (load_error) recognizer->load_error = load_error;
    if (init_error) recognizer->init_error = init_error;
    return run_recognition(app, job, *recognizer, samples, "en",
                           [this](const ChunkReport& r) { reports.push_back(r); });
  }

  // Returns a copy taken under the lock, since the ticker can add events from another thread.
  std::vector<nlohmann::json> events() {
    std::lock_guard lock(mutex);
    return payloads;
  }

  std::mutex mutex;
  std::vector<nlohmann::json> payloads;
  HeadlessApp app{[this](const std::string&, const std::string& event, const std::string& p) {
    std::lock_guard lock(mutex);
    EXPECT_EQ(event, "transcript-progress");
    payloads.push_back(nlohmann::json::parse(p));
  }};
  TranscriptJobState job;
  std::unique_ptr<ScriptedRecognizer> recognizer;
  std::optional<std::string> load_error, init_error;
  std::vector<ChunkReport> reports;
};

// 8,000 samples are exactly half a second, so this pins the inclusive side of the limit: success
// without text, though the load event is still sent.
TEST_F(RecognitionRun, HalfASecondOrLessIsNeverRecognised) {
  const auto samples = pattern_audio(5, {true});  // 8,000 samples
  auto out = run(samples, {});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out->empty());
  EXPECT_TRUE(recognizer->calls.empty());
  EXPECT_TRUE(reports.empty());
  const auto first = events().front();
  EXPECT_EQ(first["phase"], "load");
  EXPECT_EQ(first["percent"], 42.0);
  EXPECT_EQ(first["message"], en_or_ja("Loading the AI model…", "AIモデルを読み込んでいます…"));
  EXPECT_EQ(first["done"], false);
}

// Audio this short would otherwise give an empty success, so the error can only come from the
// cancel. The model is loaded before the cancel takes effect.
TEST_F(RecognitionRun, CancelBeforeTheStartEndsCanceledAfterLoading) {
  job.cancel_requested.store(true);
  auto out = run(pattern_audio(5, {true}), {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), en_or_ja("Canceled", "キャンセルされました"));
  EXPECT_EQ(recognizer->loads, 1);
}

// Skipped chunks are still reported, so progress reaches 100 without one call to the recogniser.
TEST_F(RecognitionRun, DigitalSilenceSkipsEveryChunk) {
  const auto samples = pattern_audio(600, {false});  // 60 s
  auto out = run(samples, {});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out->empty());
  EXPECT_TRUE(recognizer->calls.empty());
  ASSERT_EQ(reports.size(), 3u);
  for (const auto& r : reports) {
    EXPECT_FALSE(r.recognized);
    EXPECT_EQ(r.next, r.end);
  }
  EXPECT_EQ(reports.back().real_percent, 100);
}

// Each call starts where the previous chunk was used up to: the second at 10 s × 16,000 = 160,000,
// the third 4 s later at 160,000 + 64,000 = 224,000. Chunks are 321,600 samples (20.1 s) unless
// the audio ends first, as in the fifth. When nothing usable is found, the next call starts at the
// chunk's end. The sixth call is past the script and finds nothing.
TEST_F(RecognitionRun, ChunksFollowVerdictsAndResumePoints) {
  const auto samples = pattern_audio(700, {true});  // 70 s of voice
  auto out =
      run(samples, {
                       // 0 .. 20.1 s: two kept segments; speech used up to 10 s.
                       {{seg(0, 300, " Mr. Smith arrived. He sat down."),
                         seg(300, 1000, " Then more words came here. ")}},
                       // 10 s .. 30.1 s: used up to 4 s.
                       {{seg(100, 400, "Later on we spoke.")}},
                       // 14 s .. 34.1 s: nothing found.
                       {},
                       // 34.1 s .. 54.2 s: a dropped word only; 0.2 s is too little to resume.
                       {{seg(0, 20, "Um")}},
                       // 54.2 s .. 70 s: repaired and trimmed text, then resumed at 2 s.
                       {{seg(0, 200, "\t The end\xff of it. \xC2\xA0")}},
                   });
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(recognizer->calls,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 321'600},
                                                                  {160'000, 481'600},
                                                                  {224'000, 545'600},
                                                                  {545'600, 867'200},
                                                                  {867'200, 1'120'000},
                                                                  {899'200, 1'120'000}}));
  std::vector<std::int32_t> percents;
  for (const auto& r : reports) percents.push_back(r.real_percent);
  // The resume point as a rounded share of the audio: 160,000 / 1,120,000 is 14.3 %, giving 14,
  // and 545,600 / 1,120,000 is 48.7 %, giving 49.
  EXPECT_EQ(percents, (std::vector<std::int32_t>{14, 20, 49, 77, 80, 100}));
  EXPECT_EQ(recognizer->percent_at_call, (std::vector<std::int32_t>{0, 14, 20, 49, 77, 80}));
  // Times are chunk start plus segment time, so the last segment runs from 54.2 s to 54.2 + 2 s.
  // Its invalid byte FF became U+FFFD, and the no-break space was trimmed like the other blanks.
  EXPECT_EQ(*out, (std::vector<TranscriptSegment>{{0.0, 1.05, "Mr. Smith arrived."},
                                                  {1.05, 3.0, "He sat down."},
                                                  {3.0, 10.0, "Then more words came here."},
                                                  {11.0, 14.0, "Later on we spoke."},
                                                  {54.2, 56.2, "The end\uFFFD of it."}}));
}

// The only segment spreads two words over 1 s to 25 s and is dropped. Resuming at its end would
// leave the 4.9 s after the chunk's end at 20.1 s without any recognition.
TEST_F(RecognitionRun, LongDropPastTheChunkEndResumesAtTheChunkEnd) {
  // Two voiced frames then four silent ones: no three-frame run of voice anywhere.
  const auto samples = pattern_audio(700, {true, true, false, false, false, false});
  auto out = run(samples, {{{seg(100, 2'500, "a b")}}});
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_GE(recognizer->calls.size(), 2u);
  EXPECT_EQ(recognizer->calls[0], (std::pair<std::uint64_t, std::uint64_t>{0, 321'600}));
  EXPECT_EQ(recognizer->calls[1].first, 321'600u);  // not 400,000: nothing is skipped unheard
  EXPECT_TRUE(out->empty());
}

TEST_F(RecognitionRun, LongKeepPastTheChunkEndResumesAtTheChunkEndAndIgnoresLaterSegments) {
  const auto samples = pattern_audio(700, {true});
  const std::string words = "one two three four five six seven eight nine ten";
  // 15 s to 30 s, ten words: kept from 15 s for 1.5 × (6 + 1) = 10.5 s, to 25.5 s.
  auto out = run(samples, {{{seg(1'500, 3'000, words), seg(3'000, 3'100, std::nullopt)}}});
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_GE(recognizer->calls.size(), 2u);
  EXPECT_EQ(recognizer->calls[1].first, 321'600u);
  ASSERT_FALSE(out->empty());
  EXPECT_EQ(out->front(), (TranscriptSegment{15.0, 25.5, words}));
}

// The voice starts at sample 48,000 (30 frames) and 0.15 s is 2,400 samples, hence 45,600. The
// textless second segment would fail the run if it were read.
TEST_F(RecognitionRun, LongDropInsideTheChunkResumesBeforeTheVoice) {
  // Silence for 3 s, then voice: a long segment from 0 s resumes 0.15 s before the voice.
  std::vector<bool> pattern(700, true);
  for (int f = 0; f < 30; ++f) pattern[f] = false;
  const auto samples = pattern_audio(700, pattern);
  auto out = run(samples, {{{seg(0, 900, "a b"), seg(900, 1'000, std::nullopt)}}});
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_GE(recognizer->calls.size(), 2u);
  EXPECT_EQ(recognizer->calls[1].first, 45'600u);
}

TEST_F(RecognitionRun, RecogniserFailureIsATranscriptionFailure) {
  auto out = run(pattern_audio(100, {true}), {{{}, std::string("the encoder failed")}});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), en_or_ja("Transcription failed: the encoder failed",
                                  "文字起こしに失敗しました: the encoder failed"));
}

// The last {} is an optional without text, not an empty string. The good segment before it does
// not save the run.
TEST_F(RecognitionRun, MissingSegmentTextIsATranscriptionFailure) {
  auto out = run(pattern_audio(100, {true}), {{{seg(0, 300, "Fine words."), seg(300, 500, {})}}});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().rfind(en_or_ja("Transcription failed: ", "文字起こしに失敗しました: "), 0),
            0u)
      << out.error();
}

// The second step returns an error, but the pending cancel decides the wording, and no third chunk
// is started.
TEST_F(RecognitionRun, CancelDuringAChunkIsCanceledNotAFailure) {
  auto out = run(pattern_audio(700, {true}), {{{seg(0, 300, "Fine words.")}}, {{}, {}, true}});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), en_or_ja("Canceled", "キャンセルされました"));
  EXPECT_EQ(recognizer->calls.size(), 2u);
}

// The step returns its segment successfully with the cancel already raised, so the run has to look
// at the flag again after recognising.
TEST_F(RecognitionRun, CancelAfterTheLastChunkDiscardsTheResult) {
  auto out = run(pattern_audio(100, {true}), {{{seg(0, 300, "Fine words.")}, {}, false, true}});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), en_or_ja("Canceled", "キャンセルされました"));
}

TEST_F(RecognitionRun, LoadAndStateFailuresKeepTheirCauses) {
  load_error = "Failed to create a new whisper context.";
  auto out = run(pattern_audio(100, {true}), {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(),
            en_or_ja("Couldn't load the model: Failed to create a new whisper context.",
                     "モデルの読み込みに失敗しました: Failed to create a new whisper "
                     "context."));
  // Without this reset the second run would stop at loading again and never reach init_state.
  load_error.reset();
  init_error = "Failed to create a new whisper context.";
  out = run(pattern_audio(100, {true}), {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(
      out.error(),
      en_or_ja("Couldn't initialize transcription: Failed to create a new whisper context.",
               "文字起こし状態の作成に失敗しました: Failed to create a new whisper context."));
}

TEST_F(RecognitionRun, NoEventFollowsTheRunsAnswer) {
  // A recogniser slow enough for the ticker to report while the chunk runs.
  const auto samples = pattern_audio(100, {true});
  ScriptedRecognizer slow(job, samples, {});
  struct Slow : ChunkRecognizer {
    ScriptedRecognizer& inner;
    explicit Slow(ScriptedRecognizer& r) : inner(r) {}
    Status load_model() override { return inner.load_model(); }
    Status init_state() override { return inner.init_state(); }
    Result<std::vector<RecognizedSegment>> recognize(std::span<const float> c, const std::string& l,
                                                     RecognitionRunSignals& s) override {
      std::this_thread::sleep_for(700ms);
      return inner.recognize(c, l, s);
    }
  } wrapper(slow);
  auto out = run_recognition(app, job, wrapper, samples, "en");
  ASSERT_TRUE(out.ok()) << out.error();
  const std::size_t at_return = events().size();
  EXPECT_GE(at_return, 2u);  // "load", then at least the ticker's first report
  EXPECT_EQ(events()[1]["phase"], "transcribe");
  // Longer than the ticker's 500 ms period, so a ticker still running would add an event during
  // this wait.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(events().size(), at_return);
}

}  // namespace
}  // namespace mv
