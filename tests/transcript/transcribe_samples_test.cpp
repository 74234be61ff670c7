// The recognition run on the real whisper.cpp with generated models.
#include "transcript/transcribe_samples.h"

#include <gtest/gtest.h>
#include <whisper.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/headless_app.h"
#include "core/messages.h"
#include "platform/managed_states.h"
#include "support/media_fixture.h"
#include "support/test_support.h"
#include "support/whisper_test_model.h"
#include "transcript/model_trial.h"
#include "transcript/run_companions.h"

namespace mv {
namespace {

using test::TempDir;

std::string en_or_ja(const std::string& en, const std::string& ja) {
  return english_ui() ? en : ja;
}

// 12 s: one 100 ms frame of a 440 Hz sine at 0.3 repeated verbatim 40 times, then silence.
std::vector<float> four_seconds_of_tone_in_twelve() {
  std::vector<float> frame(1'600);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    frame[i] =
        0.3f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 16'000.0));
  }
  std::vector<float> samples;
  for (int k = 0; k < 40; ++k) samples.insert(samples.end(), frame.begin(), frame.end());
  samples.resize(12 * 16'000, 0.0f);
  return samples;
}

// Threads of this process under that name (a new thread takes the name of the one starting it).
int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    n += std::getline(comm, line) && line == name;
  }
  return n;
}

class TranscribeSamples : public testing::Test {
 protected:
  // A cancelled run's model thread goes on after the answer, reading the environment and the
  // folder: both stay until it has ended.
  void TearDown() override { wait_for_model_threads(); }
  static void wait_for_model_threads() {
    EXPECT_TRUE(test::eventually([] { return model_keepers_alive() == 0; }));
  }

  std::vector<nlohmann::json> events() {
    std::lock_guard lock(mutex);
    return payloads;
  }

  TempDir dir;
  test::ScopedEnv data_home{"XDG_DATA_HOME", (dir / "data").string()};  // the trials' record
  std::mutex mutex;
  std::vector<nlohmann::json> payloads;
  std::function<void(const nlohmann::json&)> on_event;
  HeadlessApp app{[this](const std::string&, const std::string&, const std::string& p) {
    auto j = nlohmann::json::parse(p);
    {
      std::lock_guard lock(mutex);
      payloads.push_back(j);
    }
    if (on_event) on_event(j);
  }};
  TranscriptJobState job;
};

TEST_F(TranscribeSamples, ScriptedModelGivesTheFourTimedPieces) {
  const auto model = dir / "ggml-large-v3-turbo.bin";
  ASSERT_TRUE(test::write_scripted_whisper_model(
      model, "<0>| Mr.| Smith| arrived.| He| sat| down.|<300>", 3));
  const auto samples = four_seconds_of_tone_in_twelve();
  std::vector<ChunkReport> reports;
  auto out = transcribe_samples(app, job, model.string(), samples, "en",
                                [&](const ChunkReport& r) { reports.push_back(r); });
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, (std::vector<TranscriptSegment>{{0.0, 1.05, "Mr. Smith arrived."},
                                                  {1.05, 3.0, "He sat down."},
                                                  {3.0, 3.25, "Mr. Smith arrived."},
                                                  {3.25, 4.15, "He sat down."}}));
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_TRUE(reports[0].recognized);
  EXPECT_TRUE(reports[1].recognized);
  EXPECT_FALSE(reports[2].recognized);  // silence from 6 s on
  EXPECT_EQ(reports[0].real_percent, 25);
  EXPECT_EQ(reports[1].real_percent, 50);
  EXPECT_EQ(reports[2].real_percent, 100);
  const auto all = events();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front()["phase"], "load");
  EXPECT_EQ(all.front()["percent"], 42.0);
}

TEST_F(TranscribeSamples, ChunkParametersAreThePartsOwn) {
  RecognitionRunSignals signals;
  const auto p = transcript_full_params("ko", 3, &signals);
  EXPECT_EQ(p.strategy, WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(p.greedy.best_of, 5);
  EXPECT_EQ(p.n_threads, 3);
  EXPECT_FALSE(p.translate);
  EXPECT_TRUE(p.no_context);
  EXPECT_TRUE(p.suppress_nst);
  EXPECT_FALSE(p.print_special || p.print_progress || p.print_realtime || p.print_timestamps);
  EXPECT_STREQ(p.language, "ko");
  EXPECT_FALSE(p.single_segment);
  EXPECT_FALSE(p.no_timestamps);
  EXPECT_EQ(p.abort_callback_user_data, &signals);
  ASSERT_NE(p.abort_callback, nullptr);
  EXPECT_FALSE(p.abort_callback(p.abort_callback_user_data));
  signals.abort.store(true);
  EXPECT_TRUE(p.abort_callback(p.abort_callback_user_data));
  // The job's own flag stops whisper before the watcher has turned it into abort.
  RecognitionRunSignals unwatched;
  std::atomic<bool> cancel{false};
  unwatched.cancel = &cancel;
  EXPECT_FALSE(whisper_abort_callback(&unwatched));
  cancel.store(true);
  EXPECT_TRUE(whisper_abort_callback(&unwatched));
}

TEST_F(TranscribeSamples, CancelDuringTheModelLoadEndsCanceled) {
  const auto model = dir / "ggml-large-v3-turbo.bin";
  ASSERT_TRUE(test::write_scripted_whisper_model(model, "<0>| Hello| world.|<150>", 3));
  on_event = [this](const nlohmann::json& e) {
    if (e["phase"] == "load") job.cancel_requested.store(true);
  };
  auto out = transcribe_samples(app, job, model.string(), four_seconds_of_tone_in_twelve(), "en");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), en_or_ja("Canceled", "キャンセルされました"));
  // Nothing was recognised: the run ended in its load.
  const auto all = events();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["phase"], "load");
}

// What can't be stopped part-way (here a state that takes 15 s to make, standing in for a
// full-size model's buffers on a busy machine) finishes after the cancel's answer, not before.
TEST_F(TranscribeSamples, ACancelWhileTheModelIsMadeReadyIsAnsweredAtOnce) {
  const auto model = dir / "ggml-large-v3-turbo.bin";
  ASSERT_TRUE(test::write_scripted_whisper_model(model, "<0>| Hello| world.|<150>", 3));
  // Tried before states are slow: the run's load has no trial to wait for.
  ASSERT_TRUE(load_tried_model(model.string()));
  test::ScopedEnv slow_state{"MIRAVANE_TEST_WHISPER_STATE_DELAY_MS", "15000"};
  std::promise<void> loading;
  on_event = [&](const nlohmann::json& e) {
    if (e["phase"] == "load") loading.set_value();
  };
  auto run = std::async(std::launch::async, [&] {
    return transcribe_samples(app, job, model.string(), four_seconds_of_tone_in_twelve(), "en");
  });
  loading.get_future().wait();
  // The 8 MB model loads in well under 3 s even on a busy machine: the cancel lands while its
  // state is made.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  job.cancel_requested.store(true);
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto out = run.get();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), en_or_ja("Canceled", "キャンセルされました"));
  EXPECT_EQ(events().size(), 1u);  // the load's, and no recognition
  wait_for_model_threads();        // before the slow setting goes
}

TEST_F(TranscribeSamples, MissingOrCutModelIsALoadFailure) {
  const auto samples = four_seconds_of_tone_in_twelve();
  const std::string expected =
      en_or_ja("Couldn't load the model: Failed to create a new whisper context.",
               "モデルの読み込みに失敗しました: Failed to create a new whisper context.");
  auto out = transcribe_samples(app, job, (dir / "none.bin").string(), samples, "en");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), expected);

  // A header of zeros never reaches whisper.cpp: the load failure names the fault.
  const auto cut = dir / "cut.bin";
  dir.write("cut.bin", std::string("lmgg") + std::string(2'000'000, '\0'));
  out = transcribe_samples(app, job, cut.string(), samples, "en");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(),
            en_or_ja("Couldn't load the model: The model file is damaged: vocabulary size 0 "
                     "(whisper models have 51864 to 51866)",
                     "モデルの読み込みに失敗しました: The model file is damaged: vocabulary size 0 "
                     "(whisper models have 51864 to 51866)"));
}

TEST_F(TranscribeSamples, WhisperThrowingIsATranscriptionFailure) {
  // Without " " in the vocabulary whisper_full throws std::out_of_range.
  test::WhisperTestModelOptions o;
  o.kind = test::WhisperTestModelOptions::Kind::Scripted;
  o.script = "<0>| Hello| world.|<150>";
  o.blank_token = false;
  const auto model = dir / "model.bin";
  ASSERT_TRUE(test::write_whisper_test_model(model, o));
  auto out = transcribe_samples(app, job, model.string(), four_seconds_of_tone_in_twelve(), "en");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().rfind(en_or_ja("Transcription failed: ", "文字起こしに失敗しました: "), 0),
            0u)
      << out.error();
}

// Raises the job's cancel request as a chunk starts and hands the chunk to whisper once the
// watcher has turned it into the abort signal; records what whisper answered.
class CancelingRecognizer : public ChunkRecognizer {
 public:
  CancelingRecognizer(std::unique_ptr<ChunkRecognizer> inner, TranscriptJobState& job)
      : inner_(std::move(inner)), job_(job) {}
  Status load_model() override { return inner_->load_model(); }
  Status init_state() override { return inner_->init_state(); }
  Result<std::vector<RecognizedSegment>> recognize(std::span<const float> chunk,
                                                   const std::string& language,
                                                   RecognitionRunSignals& signals) override {
    job_.cancel_requested.store(true);
    while (!signals.abort.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto out = inner_->recognize(chunk, language, signals);
    whisper_failed = !out.ok();
    return out;
  }
  bool whisper_failed = false;

 private:
  std::unique_ptr<ChunkRecognizer> inner_;
  TranscriptJobState& job_;
};

TEST_F(TranscribeSamples, CancelDuringAChunkStopsWhisperAndEndsCanceled) {
  const auto model = dir / "model.bin";
  ASSERT_TRUE(test::write_random_whisper_model(model, 5));
  CancelingRecognizer recognizer(make_whisper_recognizer(model.string()), job);
  auto out = run_recognition(app, job, recognizer, four_seconds_of_tone_in_twelve(), "en");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), en_or_ja("Canceled", "キャンセルされました"));
  EXPECT_TRUE(recognizer.whisper_failed);  // whisper gave the chunk up through the callback
}

// A cancel as whisper starts a chunk: the run answers, and the chunk given up stops there, its
// thread and the workers it started ending, rather than compute on beside the next job. The
// model is wide enough that the whole chunk takes far longer than the wait (6-7 s on 8 cores).
TEST_F(TranscribeSamples, ACancelMidChunkStopsTheChunksComputation) {
  const auto model = dir / "model.bin";
  test::WhisperTestModelOptions wide;
  wide.seed = 5;
  wide.state = 512;
  wide.heads = 8;
  wide.layers = 4;
  ASSERT_TRUE(test::write_whisper_test_model(model, wide));
  // Earlier tests' model threads may still be ending.
  const int before = threads_named("model-keeper");
  on_event = [&](const nlohmann::json& e) {
    if (e["phase"] == "transcribe") job.cancel_requested.store(true);
  };
  auto out = transcribe_samples(app, job, model.string(), four_seconds_of_tone_in_twelve(), "en");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), en_or_ja("Canceled", "キャンセルされました"));
  // Whisper stops at its next step, well within this; the chunk itself takes 10-25 s here. The
  // checkers' runtimes make each step and the freeing after it several times slower, the chunk
  // far more so.
  const auto allowance = std::chrono::seconds(test::kUnderChecker ? 15 : 2);
  const auto give_up = std::chrono::steady_clock::now() + allowance;
  while (threads_named("model-keeper") > before && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LE(threads_named("model-keeper"), before);
}

}  // namespace
}  // namespace mv
