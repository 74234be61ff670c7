// Speaking-practice clips: the command's checks, the recognition with scripted models, the
// model cache and its unloader.
#include "transcript/clip_recognition.h"

#include <gtest/gtest.h>
#include <whisper.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "core/messages.h"
#include "platform/process.h"
#include "support/media_fixture.h"
#include "support/test_support.h"
#include "support/whisper_test_model.h"
#include "transcript/model_file.h"

namespace mv {

// A recognised text compares with the text it should be; a message never does.
static bool operator==(const Result<std::string>& r, const char* text) {
  return r && *r == text;
}
static void PrintTo(const Result<std::string>& r, std::ostream* os) {
  *os << (r ? "text \"" + *r + "\"" : "message \"" + r.error() + "\"");
}

namespace {

namespace fs = std::filesystem;
using test::Harness;
using test::TempDir;

const std::string kRunningMessage =
    localized({"You can't score while a transcription is running. Try again when it finishes",
               "文字起こしの実行中は採点できません。終わってからもう一度試してください"});
const std::string kMissingModelMessage =
    localized({"Scoring needs the AI model. Run \"Transcribe\" once first",
               "採点にはAIモデルが必要です。先に「文字起こしする」を1回実行してください"});
const std::string kLoadMessage =
    localized({"Couldn't load the model: {}", "モデルの読み込みに失敗しました: {}"},
              "Failed to create a new whisper context.");
const std::string kLanguageMessage = localized(
    {"Only English, Korean, Spanish, German, French, Italian, Portuguese, Japanese, and Chinese "
     "are supported",
     "対応言語は英語・韓国語・スペイン語・ドイツ語・フランス語・イタリア語・ポルトガル語・日本語・"
     "中国語のみです"});
constexpr const char* kHelloScript = "<0>| Hello| world.|<150>";

// "Hello world" spoken by espeak-ng, as 16 kHz mono samples.
std::vector<float> spoken_clip(const TempDir& dir) {
  const auto wav = dir / "speech.wav";
  auto spoke = platform::run_captured({"espeak-ng", "-w", wav.string(), "Hello world"});
  EXPECT_TRUE(spoke && spoke->status.success());
  auto decoded = platform::run_captured({"ffmpeg", "-nostdin", "-loglevel", "error", "-i",
                                         "file:" + wav.string(), "-ac", "1", "-ar", "16000", "-f",
                                         "f32le", "-"});
  EXPECT_TRUE(decoded && decoded->status.success());
  std::vector<float> samples(decoded ? decoded->out.size() / sizeof(float) : 0);
  if (!samples.empty()) std::memcpy(samples.data(), decoded->out.data(), samples.size() * 4);
  return samples;
}

std::vector<float> tone(std::size_t n) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = 0.3f * std::sin(static_cast<float>(i) * 0.17f);
  return s;
}

void overwrite_with_garbage(const fs::path& path) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(2'000'000, 'x');
}

TEST(ClipText, JoinsTrimmedSegmentsWithOneBlank) {
  using Texts = std::vector<std::optional<std::string>>;
  const std::pair<Texts, std::string> table[] = {
      {{" Hello", " world"}, "Hello world"},
      {{"   \t "}, ""},
      {{}, ""},
      {{std::nullopt, " one"}, "one"},
      {{" a", "  ", " b"}, "a  b"},  // an empty segment still adds its blank
      {{"\u3000日本語\u00a0"}, "日本語"},
      {{std::string("ok\xff\xfe")}, "ok\uFFFD\uFFFD"},
  };
  for (const auto& [texts, expected] : table) EXPECT_EQ(join_clip_segment_texts(texts), expected);
}

TEST(ClipText, ParametersCarryTheClipSettingsAndTheLanguage) {
  static const char* const kJa = "ja";
  const whisper_full_params p = clip_full_params(kJa);
  EXPECT_EQ(p.strategy, WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(p.language, kJa);
  EXPECT_EQ(p.n_threads, recognition_thread_count());
  EXPECT_EQ(p.greedy.best_of, 1);
  EXPECT_TRUE(p.no_context);
  EXPECT_TRUE(p.no_timestamps);
  EXPECT_TRUE(p.single_segment);
  EXPECT_TRUE(p.suppress_blank);
  EXPECT_FALSE(p.suppress_nst);
  EXPECT_FALSE(p.translate);
  EXPECT_FALSE(p.print_progress || p.print_realtime || p.print_special || p.print_timestamps);
  EXPECT_EQ(p.abort_callback, nullptr);
  EXPECT_EQ(p.initial_prompt, nullptr);
}

// The command through the real dispatcher, with the app data folder in a temp folder.
class ClipCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_DATA_HOME", dir.path().c_str(), 1); }

  fs::path model_path() const {
    return dir.path() / "com.quobrel.tarnelo.free" / "whisper" / "ggml-large-v3-turbo.bin";
  }
  void write_model(const std::string& script = kHelloScript) {
    fs::create_directories(model_path().parent_path());
    ASSERT_TRUE(test::write_scripted_whisper_model(model_path(), script, 4));
  }
  Result<Answer> clip(const std::vector<float>& samples, const std::string& language = "en") {
    return harness.invoke("recognize_speech_clip", {{"samples", samples}, {"language", language}});
  }
  static std::string error_of(const Result<Answer>& answer) {
    return answer ? "<answered>" : answer.error();
  }

  TempDir dir;
  Harness harness;
};

TEST_F(ClipCommandTest, ChecksComeInTheirOrder) {
  harness.states.transcript.running = true;
  EXPECT_EQ(error_of(clip({}, "EN")), kLanguageMessage);  // the language comes first
  EXPECT_EQ(error_of(clip({})), kRunningMessage);         // even with no model file
  harness.states.transcript.running = false;
  EXPECT_EQ(error_of(clip({})), kMissingModelMessage);  // the file before the samples
  fs::create_directories(model_path());                 // a folder is not a model
  EXPECT_EQ(error_of(clip({})), kMissingModelMessage);
}

TEST_F(ClipCommandTest, EmptySamplesAnswerEmptyTextWithoutLoading) {
  fs::create_directories(model_path().parent_path());
  overwrite_with_garbage(model_path());  // loading this would fail
  EXPECT_EQ(Harness::json_of(clip({})), "");
}

TEST_F(ClipCommandTest, AFileWhereTheModelFolderBelongsIsReported) {
  dir.write("com.quobrel.tarnelo.free/whisper", "x");
  EXPECT_EQ(error_of(clip({0.1f})).rfind("Couldn't create the runtime folder: ", 0), 0u);
}

TEST_F(ClipCommandTest, SpokenClipGivesTheScriptedText) {
  write_model();
  const auto speech = spoken_clip(dir);
  ASSERT_GT(speech.size(), 16'000u);
  EXPECT_EQ(Harness::json_of(clip(speech)), "Hello world.");
}

TEST_F(ClipCommandTest, OneSampleIsPaddedToARecognisableClip) {
  write_model();
  // Unpadded, whisper.cpp skips input under 100 ms and the answer would be empty.
  EXPECT_EQ(Harness::json_of(clip({0.25f})), "Hello world.");
}

TEST_F(ClipCommandTest, LongClipsKeepTheirFirstSixtySeconds) {
  write_model();
  // Each 30-s window gives one segment: 60 s give two, 62.5 s would give three.
  EXPECT_EQ(Harness::json_of(clip(tone(1'000'000))), "Hello world. Hello world.");
  EXPECT_EQ(Harness::json_of(clip(tone(960'001))), "Hello world. Hello world.");
}

TEST_F(ClipCommandTest, SamplesBeyondTheFloatRangeAnswerLikeSilence) {
  write_model();
  const std::vector<float> silence(20'000, 0.0f);
  const auto expected = Harness::json_of(clip(silence));
  ASSERT_EQ(expected, "Hello world.");
  // Parsed from JSON text, as a page's numbers arrive.
  for (const char* samples : {"[1e39]", "[1e39, -1e39, 0, 1e300]", "[-3.5e38, 1e39, 1e39]"}) {
    json args = {{"samples", json::parse(samples)}, {"language", "en"}};
    EXPECT_EQ(Harness::json_of(harness.invoke("recognize_speech_clip", args)), expected) << samples;
  }
}

TEST_F(ClipCommandTest, TwoClipsLoadTheModelOnce) {
  write_model();
  EXPECT_EQ(Harness::json_of(clip(tone(20'000))), "Hello world.");
  overwrite_with_garbage(model_path());  // only a reload would notice
  EXPECT_EQ(Harness::json_of(clip(tone(20'000))), "Hello world.");
}

TEST_F(ClipCommandTest, InvokeToolAnswersTheScriptedText) {
  write_model();
  const auto speech = spoken_clip(dir);
  std::vector<float> one_second(speech.begin(),
                                speech.begin() + std::min<std::size_t>(speech.size(), 16'000));
  const auto body =
      dir.write("clip.json", json{{"samples", one_second}, {"language", "en"}}.dump());
  auto run = test::run_invoke_tool({"--json-file", body.string(), "recognize_speech_clip"},
                                   {"XDG_DATA_HOME=" + dir.path().string()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.lines(), std::vector<std::string>{"OK \"Hello world.\""});
}

// The app answers the load failure and lives, whether the layout check or the trial load in a
// child refuses the file.
TEST_F(ClipCommandTest, InvokeToolAnswersADamagedOrCrashingModelWithTheLoadFailure) {
  struct Case {
    const char* name;
    std::int32_t audio_heads;
    std::vector<std::string> env;
    std::string cause;
  };
  const Case cases[] = {
      {"audio heads 0",
       0,
       {},
       "The model file is damaged: audio heads 0 (must divide the state 64)"},
      {"crashes whisper.cpp",
       2,
       {"MIRAVANE_TEST_MODEL_TRIAL_CRASH=1"},
       "The model file crashed a trial load (signal: 6 (SIGABRT))"},
  };
  const auto body =
      dir.write("clip.json", json{{"samples", tone(16'000)}, {"language", "en"}}.dump());
  for (const Case& c : cases) {
    write_model();
    {
      std::fstream f(model_path(), std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(4 + 3 * 4);  // the magic, then n_vocab, n_audio_ctx, n_audio_state
      f.write(reinterpret_cast<const char*>(&c.audio_heads), sizeof c.audio_heads);
    }
    std::vector<std::string> env = c.env;
    env.push_back("XDG_DATA_HOME=" + dir.path().string());
    auto run = test::run_invoke_tool({"--json-file", body.string(), "recognize_speech_clip"}, env);
    EXPECT_EQ(run.exit_code, 1) << c.name;  // an ERR answer, not a signal
    EXPECT_EQ(run.lines(),
              std::vector<std::string>{"ERR " + localized({"Couldn't load the model: {}",
                                                           "モデルの読み込みに失敗しました: {}"},
                                                          c.cause)})
        << c.name;
  }
}

// The recognition and the cache on a cache of the test's own, with short unloader timings.
class ClipCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model = dir / "model.bin";
    ASSERT_TRUE(test::write_scripted_whisper_model(model, kHelloScript, 4));
  }
  Result<std::string> recognize(const fs::path& path, std::size_t samples = 20'000) {
    return recognize_clip_blocking(cache, path.string(), tone(samples), "en");
  }

  TempDir dir;
  test::ScopedEnv data_home{"XDG_DATA_HOME", (dir / "data").string()};  // the trials' record
  fs::path model;
  // A short tick (so a broken lock is seen soon) and an idle time no clip here reaches.
  ClipModelCache cache{{std::chrono::milliseconds(20), std::chrono::hours(1)}};
};

TEST_F(ClipCacheTest, IdleModelIsFreedAndTheNextClipLoadsAgain) {
  ClipModelCache quick{{std::chrono::milliseconds(20), std::chrono::milliseconds(100)}};
  ASSERT_EQ(recognize_clip_blocking(quick, model.string(), tone(100), "en"), "Hello world.");
  ASSERT_TRUE(
      test::eventually([&] { return !quick.holds_model() && quick.unloaders_alive() == 0; }));

  overwrite_with_garbage(model);  // a reload notices, a cached model would not
  EXPECT_EQ(recognize_clip_blocking(quick, model.string(), tone(100), "en").error(), kLoadMessage);
  EXPECT_EQ(quick.unloaders_alive(), 0);

  // The refilled cache gets an unloader of its own, which empties it again.
  ASSERT_TRUE(test::write_scripted_whisper_model(model, kHelloScript, 4));
  EXPECT_EQ(recognize_clip_blocking(quick, model.string(), tone(100), "en"), "Hello world.");
  EXPECT_TRUE(
      test::eventually([&] { return !quick.holds_model() && quick.unloaders_alive() == 0; }));
}

TEST_F(ClipCacheTest, TheSamePathWrittenDifferentlyFindsTheCachedModel) {
  ASSERT_EQ(recognize(model), "Hello world.");
  overwrite_with_garbage(model);
  const std::string same = dir.path().string() + "//./" + model.filename().string();
  EXPECT_EQ(recognize(same), "Hello world.");
}

TEST_F(ClipCacheTest, AnotherPathReplacesTheModelWithoutASecondUnloader) {
  const auto other = dir / "other.bin";
  ASSERT_TRUE(test::write_scripted_whisper_model(other, "<0>| Other.|<100>", 4));
  EXPECT_EQ(recognize_clip_blocking(cache, model.string(), tone(100), "en"), "Hello world.");
  EXPECT_EQ(recognize_clip_blocking(cache, other.string(), tone(100), "en"), "Other.");
  EXPECT_EQ(cache.unloaders_alive(), 1);
  // A model that fails to load leaves the cached one in place.
  EXPECT_EQ(recognize_clip_blocking(cache, (dir / "missing.bin").string(), tone(100), "en").error(),
            kLoadMessage);
  overwrite_with_garbage(other);
  EXPECT_EQ(recognize_clip_blocking(cache, other.string(), tone(100), "en"), "Other.");
}

TEST_F(ClipCacheTest, ClipsAtTheSameTimeShareOneLoadedModel) {
  std::vector<std::future<Result<std::string>>> clips;
  for (int i = 0; i < 3; ++i) {
    clips.push_back(std::async(std::launch::async, [&] { return recognize(model); }));
  }
  for (auto& clip : clips) EXPECT_EQ(clip.get(), "Hello world.");
  EXPECT_EQ(cache.unloaders_alive(), 1);  // one fill of the empty cache
}

TEST_F(ClipCacheTest, ModelsThatFailTheCheckOrTheLoadStartNoUnloader) {
  struct Case {
    const char* name;
    std::uintmax_t cut;
    std::string message;
  };
  // 600 KB ends inside the vocabulary (the size check refuses it); 2 MB among the tensors (the
  // size check passes, the layout check finds the tensors cut off).
  const std::string cut_short = localized(
      {"Couldn't load the model: {}", "モデルの読み込みに失敗しました: {}"},
      "The model file is damaged: 1 audio and 1 text layers need 7450800 bytes, the file holds "
      "1305060");
  for (const Case& c :
       {Case{"vocab.bin", 600'000, kLoadMessage}, Case{"tensors.bin", 2'000'000, cut_short}}) {
    fs::copy_file(model, dir / c.name);
    fs::resize_file(dir / c.name, c.cut);
    EXPECT_EQ(is_usable_model_file(dir / c.name), c.cut > 1'000'000) << c.name;
    EXPECT_EQ(recognize(dir / c.name).error(), c.message) << c.name;
    EXPECT_FALSE(cache.holds_model());
    EXPECT_EQ(cache.unloaders_alive(), 0);
  }
}

TEST_F(ClipCacheTest, AWhisperExceptionFailsTheClipAndKeepsTheModel) {
  test::WhisperTestModelOptions o;
  o.kind = test::WhisperTestModelOptions::Kind::Scripted;
  o.script = kHelloScript;
  o.prompt_length = 4;
  o.blank_token = false;  // whisper_full throws std::out_of_range
  const auto throwing = dir / "throwing.bin";
  ASSERT_TRUE(test::write_whisper_test_model(throwing, o));
  auto r = recognize(throwing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind(localized({"Transcription failed: {}", "文字起こしに失敗しました: {}"},
                                      "whisper.cpp stopped with an internal error"),
                            0),
            0u)
      << r.error();
  EXPECT_TRUE(cache.holds_model());
}

TEST_F(ClipCacheTest, ABrokenLockAnswersModelLockAndEndsTheUnloader) {
  ASSERT_EQ(recognize(model), "Hello world.");
  cache.mark_lock_broken();
  EXPECT_EQ(recognize(model).error(), "model lock");
  EXPECT_TRUE(test::eventually([&] { return cache.unloaders_alive() == 0; }));
}

}  // namespace
}  // namespace mv
