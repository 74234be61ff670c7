// The binding against the real whisper.cpp with generated models.
#include "transcript/whisper_binding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "support/test_support.h"
#include "support/whisper_test_model.h"

namespace mv::whisper {
namespace {

using test::TempDir;
using test::WhisperTestModelOptions;

// Records a failed load and returns null. EXPECT is used because gtest's fatal assertions return
// without a value, which a function with a result doesn't allow; callers stop at their own
// assertion instead.
std::shared_ptr<Context> load_ok(const std::filesystem::path& path) {
  auto ctx = Context::load(path.string(), recognition_context_params());
  EXPECT_TRUE(ctx) << (ctx ? "" : ctx.error());
  return ctx ? *ctx : nullptr;
}

// Parameters for one short utterance: no timestamps and a single segment, so the whole input comes
// back as one text.
whisper_full_params clip_like_params() {
  auto p = greedy_full_params();
  p.n_threads = 2;
  p.no_context = true;
  p.no_timestamps = true;
  p.single_segment = true;
  p.language = "en";
  p.greedy.best_of = 1;
  return p;
}

// Parameters for longer audio: timestamps stay on and segments aren't forced into one, so the
// timestamp tokens in a model's script decide where segments begin and end.
whisper_full_params long_form_params() {
  auto p = greedy_full_params();
  p.n_threads = 2;
  p.no_context = true;
  p.suppress_nst = true;
  p.language = "en";
  p.greedy.best_of = 5;
  return p;
}

// One segment's times and text. Times are in whisper's units of 10 ms, so 150 is 1.5 s. The
// defaulted comparison lets whole vectors be compared in one assertion.
struct Segment {
  std::int64_t t0, t1;
  std::string text;
  bool operator==(const Segment&) const = default;
};

// Copies the segments out of the state. A segment without text becomes "<null>", so it shows up as
// a difference in the comparison and isn't taken for empty text.
std::vector<Segment> segments_of(const State& state) {
  std::vector<Segment> out;
  for (int i = 0; i < state.n_segments(); ++i) {
    out.push_back(
        {state.segment_t0(i), state.segment_t1(i), state.segment_text(i).value_or("<null>")});
  }
  return out;
}

// gtest finds this by the type's namespace and prints readable segments when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Segment& s) {
  return os << "[" << s.t0 << "-" << s.t1 << " '" << s.text << "']";
}

// Pins the values of fields that would otherwise follow whisper.cpp's defaults, so a library
// update that changes one can't alter loading unnoticed. The last figure is 128 * 1024 * 1024.
TEST(WhisperBinding, ContextParametersAreSetExplicitly) {
  const auto p = recognition_context_params();
  EXPECT_FALSE(p.use_gpu);
  EXPECT_FALSE(p.flash_attn);
  EXPECT_EQ(p.gpu_device, 0);
  EXPECT_FALSE(p.dtw_token_timestamps);
  EXPECT_EQ(p.dtw_aheads_preset, WHISPER_AHEADS_NONE);
  EXPECT_EQ(p.dtw_aheads.n_heads, 0u);
  EXPECT_EQ(p.dtw_mem_size, 134'217'728u);
}

// Two decoder codes share one text. A code without a text of its own, here -4, falls to the
// generic message, which carries the number.
TEST(WhisperBinding, FailureCodesOfThisWhisperVersion) {
  EXPECT_EQ(full_failure_text(-2), "Failed to calculate the spectrogram for some reason.");
  EXPECT_EQ(full_failure_text(-6), "Failed to run the encoder.");
  EXPECT_EQ(full_failure_text(-8), "Failed to run the decoder.");
  EXPECT_EQ(full_failure_text(-9), "Failed to run the decoder.");
  EXPECT_EQ(full_failure_text(-4),
            "Generic whisper error. Varies depending on the function. Error code: -4");
}

TEST(WhisperBinding, ScriptedClipModelAnswersItsText) {
  TempDir dir;
  const auto model = dir / "clip.bin";
  // The script is a list of tokens split by "|". The timestamps <0> and <150> don't appear in the
  // text, and the leading space of " Hello" is kept.
  ASSERT_TRUE(test::write_scripted_whisper_model(model, "<0>| Hello| world.|<150>", 4));
  auto state = State::create(load_ok(model));
  ASSERT_TRUE(state);
  // At whisper's 16 kHz this is 1.1 s of silence. The script decides the answer, so the sound
  // doesn't matter.
  std::vector<float> silence(17'600, 0.0f);
  ASSERT_TRUE(state->full(clip_like_params(), silence.data(), static_cast<int>(silence.size())));
  ASSERT_EQ(state->n_segments(), 1);
  EXPECT_EQ(state->segment_text(0), " Hello world.");
  EXPECT_EQ(state->segment_text(1), std::nullopt);  // out of range reads as none
}

TEST(WhisperBinding, ScriptedTimestampedModelGivesTwoSegmentsOnAShortChunk) {
  TempDir dir;
  const auto model = dir / "long.bin";
  // Each pair of timestamps encloses one segment: <0> to <150>, then <150> to <400>. The audio
  // below is 32,000 samples, or 2 s, yet the second segment ends at 400, which is 4 s: the times
  // come from the tokens and aren't cut to the audio's length.
  ASSERT_TRUE(test::write_scripted_whisper_model(
      model, "<0>| Hello| world.|<150>|<150>| Second| one.|<400>", 3));
  auto state = State::create(load_ok(model));
  ASSERT_TRUE(state);
  std::vector<float> audio(32'000, 0.0f);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(i * 0.17f);
  ASSERT_TRUE(state->full(long_form_params(), audio.data(), static_cast<int>(audio.size())));
  EXPECT_EQ(segments_of(*state),
            (std::vector<Segment>{{0, 150, " Hello world."}, {150, 400, " Second one."}}));
}

// The text of a random model can't be foreseen, so this asks only that the run succeeds and that
// each segment it reports has text.
TEST(WhisperBinding, RandomModelRunsAndStateKeepsContextAlive) {
  TempDir dir;
  const auto model = dir / "random.bin";
  ASSERT_TRUE(test::write_random_whisper_model(model, 7));
  // Declared outside the block so that it outlives `ctx`. It starts as an error because a state
  // can't exist before its context does.
  Result<State> state = err("unset");
  {
    auto ctx = load_ok(model);
    // When the block ends the local pointer is gone. If the state didn't share ownership, the run
    // below would use a freed context.
    state = State::create(ctx);
  }  // only the state holds the context now
  ASSERT_TRUE(state);
  std::vector<float> audio(48'000, 0.0f);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.2f * std::sin(i * 0.05f);
  EXPECT_TRUE(state->full(long_form_params(), audio.data(), static_cast<int>(audio.size())));
  for (int i = 0; i < state->n_segments(); ++i) EXPECT_TRUE(state->segment_text(i).has_value());
}

// A missing key makes at() throw in the middle of a run. The binding has to turn that into an
// error with a code of its own, since an exception leaving full() would break off the test.
TEST(WhisperBinding, AnExceptionInsideWhisperIsAnError) {
  TempDir dir;
  WhisperTestModelOptions o;
  o.kind = WhisperTestModelOptions::Kind::Scripted;
  o.script = "<0>| Hi.|<100>";
  o.blank_token = false;  // suppress_blank looks " " up with at()
  const auto model = dir / "noblank.bin";
  ASSERT_TRUE(test::write_whisper_test_model(model, o));
  auto state = State::create(load_ok(model));
  ASSERT_TRUE(state);
  std::vector<float> audio(17'600, 0.0f);
  auto ran = state->full(long_form_params(), audio.data(), static_cast<int>(audio.size()));
  ASSERT_FALSE(ran);
  EXPECT_EQ(state->last_code(), State::kThrewCode);
  EXPECT_NE(ran.error().find("whisper.cpp stopped with an internal error"), std::string::npos);
}

TEST(WhisperBinding, AbortBeforeTheEncoderIsTheEncoderFailure) {
  TempDir dir;
  const auto model = dir / "clip.bin";
  ASSERT_TRUE(test::write_scripted_whisper_model(model, "<0>| Hi.|<100>", 3));
  auto state = State::create(load_ok(model));
  ASSERT_TRUE(state);
  // Raised before the run starts, so the first time whisper asks, the answer is to stop.
  std::atomic<bool> abort{true};
  auto p = long_form_params();
  // whisper takes a plain function pointer, so the lambda can't capture and reaches the flag
  // through the user data pointer. The flag must outlive the call to full().
  p.abort_callback = [](void* flag) { return static_cast<std::atomic<bool>*>(flag)->load(); };
  p.abort_callback_user_data = &abort;
  std::vector<float> audio(17'600, 0.0f);
  auto ran = state->full(p, audio.data(), static_cast<int>(audio.size()));
  ASSERT_FALSE(ran);
  // An abort at this point carries the same code and text as a real encoder failure, so a caller
  // who wants to tell them apart has to look at its own flag.
  EXPECT_EQ(state->last_code(), -6);
  EXPECT_EQ(ran.error(), "Failed to run the encoder.");
}

TEST(WhisperBinding, FilesThatAreNoModelNeverReachWhisper) {
  TempDir dir;
  const auto model = dir / "m.bin";
  ASSERT_TRUE(test::write_random_whisper_model(model, 1));
  // The start of the file stays intact, so the damage shows only when the size the layers need is
  // compared with what is left.
  std::filesystem::resize_file(model, 2'000'000);  // cut among the tensors
  // The figures in the last text follow from the generated model's dimensions and the cut at
  // 2,000,000 bytes. Changing either means working them out again.
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {dir / "missing.bin", kNoContextText},
      {dir.write("text.bin", "not a model"), "The model file is damaged: not a ggml model"},
      {model,
       "The model file is damaged: 1 audio and 1 text layers need 7450800 bytes, the file "
       "holds 1305059"}};
  for (const auto& [path, text] : cases) {
    auto ctx = Context::load(path.string(), recognition_context_params());
    ASSERT_FALSE(ctx) << path;
    EXPECT_EQ(ctx.error(), text);
  }
}

// Both loads use the same file and parameters, so the flag alone makes the difference. A stopped
// load gives the same text as a missing file.
TEST(WhisperBinding, ARaisedStopFailsTheLoadAndALoweredOneLoads) {
  TempDir dir;
  const auto model = dir / "m.bin";
  ASSERT_TRUE(test::write_random_whisper_model(model, 1));
  std::atomic<bool> stop{false};
  EXPECT_TRUE(Context::load(model.string(), recognition_context_params(), &stop));
  stop.store(true);
  auto stopped = Context::load(model.string(), recognition_context_params(), &stop);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), kNoContextText);
}

}  // namespace
}  // namespace mv::whisper
