// Damaged speech model files: the layout check refuses them with the fault named, the trial
// load in a child catches what the check cannot see, and this process never takes a signal.
#include "transcript/model_trial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "core/messages.h"
#include "platform/file_access.h"
#include "support/child_processes.h"
#include "support/loop_disk.h"
#include "support/media_fixture.h"
#include "support/test_support.h"
#include "support/whisper_test_model.h"
#include "transcript/clip_recognition.h"
#include "transcript/trial_record.h"
#include "transcript/whisper_binding.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr const char* kTrialScript = "<0>| Hello| world.|<150>";

// Offsets in the generated models: the header's eleven fields follow the magic; the mel filters
// (128 x 201 floats) follow them, then the vocabulary's count and its first token's length.
constexpr std::size_t kVocabCount = 4 + 11 * 4 + 8 + 128 * 201 * 4;

enum Field {
  kVocab,
  kAudioCtx,
  kAudioState,
  kAudioHeads,
  kAudioLayers,
  kTextCtx,
  kTextState,
  kTextHeads,
  kTextLayers,
  kMels,
  kFtype
};

void put_i32(std::string& bytes, std::size_t offset, std::int32_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

std::function<void(std::string&)> set_field(Field field, std::int32_t value) {
  return [=](std::string& b) { put_i32(b, 4 + 4 * static_cast<std::size_t>(field), value); };
}

std::function<void(std::string&)> set_at(std::size_t offset, std::int32_t value) {
  return [=](std::string& b) { put_i32(b, offset, value); };
}

// The error, or a note that there was none, so a failing check reads plainly.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string("(no error)") : result.error();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class ModelTrialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    good = dir / "good.bin";
    ASSERT_TRUE(test::write_scripted_whisper_model(good, kTrialScript, 4));
    good_bytes = test::read_file(good);
    children_before = model_trials().children_started();
  }
  void TearDown() override {
    for (const char* name :
         {"MIRAVANE_TEST_MODEL_TRIAL_CRASH", "MIRAVANE_TEST_MODEL_TRIAL_HANG",
          "MIRAVANE_TEST_MODEL_TRIAL_LIMIT_MS", "MIRAVANE_TEST_MODEL_TRIAL_MEMORY_MB"}) {
      unsetenv(name);
    }
  }

  // A copy of the good model with `patch` applied.
  fs::path damaged(const std::string& name, const std::function<void(std::string&)>& patch) {
    std::string bytes = good_bytes;
    patch(bytes);
    write_bytes(dir / name, bytes);
    return dir / name;
  }

  // Checks the file as a later run of the app would, with no verdicts of its own and the same
  // data folder; answers the children it started.
  int children_of_a_new_run(const fs::path& path) {
    ModelTrials run;
    auto stamp = platform::file_stamp(path.string());
    EXPECT_TRUE(stamp);
    if (!stamp) return -1;
    const Status verdict = run.check(path.string(), *stamp, nullptr);
    EXPECT_TRUE(verdict) << verdict.error();
    return run.children_started();
  }

  // Recognises a clip of tone with the file, through a cache of the test's own.
  Result<std::string> clip_with(const fs::path& path, const std::atomic<bool>* stop = nullptr) {
    ClipModelCache cache({std::chrono::milliseconds(20), std::chrono::hours(1)});
    std::vector<float> samples(20'000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(i * 0.17f);
    return recognize_clip_blocking(cache, path.string(), samples, "en", stop);
  }

  // `work` answered within 30 s; a trial that never ends is stopped so the test can fail.
  Result<std::string> within_30_s(const std::function<Result<std::string>()>& work,
                                  std::atomic<bool>& stop) {
    auto answer = std::async(std::launch::async, work);
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      stop = true;
      answer.wait();
      return err("no answer within 30 s");
    }
    return answer.get();
  }

  TempDir dir;
  // Passes are recorded in the data folder: this test's own.
  test::ScopedEnv data_home{"XDG_DATA_HOME", (dir / "data").string()};
  fs::path good;
  std::string good_bytes;
  int children_before = 0;
};

TEST_F(ModelTrialTest, DamagedHeadersAnswerTheirFaultAndNeverReachWhisper) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> patch;
    std::string fault;
  };
  const Case cases[] = {
      {"audio heads 0", set_field(kAudioHeads, 0), "audio heads 0 (must divide the state 64)"},
      {"audio heads not dividing", set_field(kAudioHeads, 3), "audio heads 3"},
      // One channel a head: a few megabytes that need gigabytes for a window's attention.
      {"a head a channel", set_field(kTextHeads, 64), "text heads 64 (at most 32)"},
      {"narrow heads", set_field(kAudioHeads, 4),
       "audio heads 4 of 16 channels (at least 32 each)"},
      {"text state 0", set_field(kTextState, 0), "text state 0 differs from audio state 64"},
      {"audio state 0", set_field(kAudioState, 0), "audio state 0"},
      {"text heads 2^31-1", set_field(kTextHeads, INT_MAX),
       "text heads 2147483647 (must divide the state 64)"},
      {"weight type ggml asserts on", set_field(kFtype, 4), "unknown weight type 4"},
      {"weight type unknown", set_field(kFtype, 99), "unknown weight type 99"},
      {"weight type negative", set_field(kFtype, -1), "unknown weight type -1"},
      {"audio layers past the file", set_field(kAudioLayers, 100),
       "100 audio and 1 text layers need"},
      {"text layers 2^31-1", set_field(kTextLayers, INT_MAX), "text layers 2147483647 (1 to 128)"},
      {"audio layers 0", set_field(kAudioLayers, 0), "audio layers 0 (1 to 128)"},
      {"mel bands beyond the filters", set_field(kMels, 80),
       "mel filters 128x201 (the header says 80x201)"},
      {"filter bins", set_at(4 + 11 * 4 + 4, 200), "mel filters 128x200"},
      {"vocabulary size", set_field(kVocab, 40'000), "vocabulary size 40000"},
      {"audio context", set_field(kAudioCtx, 3'000), "audio context 3000 (1 to 1500)"},
      {"text context", set_field(kTextCtx, 0), "text context 0 (1 to 448)"},
      {"vocabulary count", set_at(kVocabCount, 60'000), "vocabulary of 60000 tokens"},
      {"token length", set_at(kVocabCount + 4, INT_MAX), "cut short in the vocabulary"},
      {"cut among the tensors", [](std::string& b) { b.resize(5'000'000); },
       "1 audio and 1 text layers need"},
      {"cut in the last tensor", [](std::string& b) { b.resize(b.size() - 10); },
       "cut short in decoder."},
      {"bytes after the last tensor", [](std::string& b) { b.append(16, '\0'); },
       "a tensor of 0 dimensions"},
      {"cut in the header", [](std::string& b) { b.resize(20); }, "cut short in the header"},
  };
  for (const Case& c : cases) {
    const auto path = damaged("damaged.bin", c.patch);
    auto loaded = load_tried_model(path.string());
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().rfind("The model file is damaged: ", 0), 0u) << loaded.error();
    EXPECT_NE(loaded.error().find(c.fault), std::string::npos) << c.name << ": " << loaded.error();
  }
  // The check refused each before a child was needed.
  EXPECT_EQ(model_trials().children_started() - children_before, 0);
}

TEST_F(ModelTrialTest, TheClipAnswersTheLoadFailureWithTheFault) {
  const auto path = damaged("heads.bin", set_field(kAudioHeads, 0));
  EXPECT_EQ(clip_with(path).error(),
            localized({"Couldn't load the model: {}", "モデルの読み込みに失敗しました: {}"},
                      "The model file is damaged: audio heads 0 (must divide the state 64)"));
}

TEST_F(ModelTrialTest, RandomBytesChangedAnswerAMessageOrRecognise) {
  std::mt19937_64 random(58);
  int recognised = 0;
  for (int variant = 0; variant < 12; ++variant) {
    const auto path = damaged("random.bin", [&](std::string& b) {
      for (int i = 0; i < 8; ++i) b[random() % b.size()] = static_cast<char>(random());
    });
    // Surviving is the point: a fault in whisper.cpp would end this test program. Weights full
    // of noise decode slowly, so with the trial's few tokens.
    auto loaded = load_tried_model(path.string());
    if (!loaded) {
      EXPECT_FALSE(loaded.error().empty());
      continue;
    }
    auto state = whisper::State::create(*loaded);
    ASSERT_TRUE(state);
    const whisper_full_params params = trial_full_params(whisper_n_audio_ctx((*loaded)->get()));
    const std::vector<float> silence(kClipMinSamples, 0.0f);
    (void)state->full(params, silence.data(), static_cast<int>(silence.size()));
    ++recognised;
  }
  // Most changes land among the weights, which no check reads.
  EXPECT_GT(recognised, 0);
}

TEST_F(ModelTrialTest, AGoodModelIsTriedOnceThenLoadsAndRecognises) {
  EXPECT_EQ(clip_with(good), "Hello world.");
  EXPECT_EQ(model_trials().children_started() - children_before, 1);
  // The verdict is kept: another load of the same file starts no child.
  EXPECT_EQ(clip_with(good), "Hello world.");
  EXPECT_TRUE(load_tried_model(good.string()));
  EXPECT_EQ(model_trials().children_started() - children_before, 1);
  // A new file under the same name is a new file.
  ASSERT_TRUE(test::write_scripted_whisper_model(good, kTrialScript, 4));
  EXPECT_EQ(clip_with(good), "Hello world.");
  EXPECT_EQ(model_trials().children_started() - children_before, 2);
}

// A later run of the app loads an unchanged file without a trial; a file changed in any way a
// program can change it is tried again, once.
TEST_F(ModelTrialTest, APassIsKeptForLaterRunsUntilTheFileChanges) {
  EXPECT_EQ(children_of_a_new_run(good), 1);
  EXPECT_EQ(children_of_a_new_run(good), 0);
  // The app's own loads read the same record.
  EXPECT_TRUE(load_tried_model(good.string()));
  EXPECT_EQ(model_trials().children_started() - children_before, 0);

  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"touched",
       [&] { fs::last_write_time(good, fs::last_write_time(good) + std::chrono::seconds(5)); }},
      // Same inode, size and modification time: only the change time tells.
      {"rewritten with its modification time set back",
       [&] {
         struct stat before {};
         ASSERT_EQ(::stat(good.c_str(), &before), 0);
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         write_bytes(good, good_bytes);
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, good.c_str(), times, 0), 0);
       }},
      {"replaced by another file",
       [&] {
         write_bytes(dir / "new.bin", good_bytes);
         fs::rename(dir / "new.bin", good);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.apply();
    EXPECT_EQ(children_of_a_new_run(good), 1);
    EXPECT_EQ(children_of_a_new_run(good), 0);
  }
}

// The record is a file the app finds on its own: whatever stands there, the model is tried
// again rather than trusted, and a regular file is written anew with the pass.
TEST_F(ModelTrialTest, ARecordThatIsDamagedOrNotOursIsIgnored) {
  EXPECT_EQ(children_of_a_new_run(good), 1);
  const auto record = trial_record_path();
  ASSERT_TRUE(record);
  const std::string genuine = test::read_file(*record);
  ASSERT_FALSE(genuine.empty());
  const auto edited = [&](const std::function<void(nlohmann::json&)>& edit) {
    auto value = nlohmann::json::parse(genuine);
    edit(value);
    return value.dump();
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"not JSON", std::string("\x00\xff{garbage", 11)},
      {"cut short", genuine.substr(0, genuine.size() / 2)},
      {"nested deeper than the reader goes", std::string(5'000, '[') + std::string(5'000, ']')},
      {"a member twice", "{\"version\":1," + genuine.substr(1)},
      // Each of these still holds the pass.
      {"larger than a record grows", genuine + std::string(20'000, ' ')},
      {"another whisper.cpp's", edited([](nlohmann::json& v) { v["whisper"] = "0.0.0"; })},
      {"another version's", edited([](nlohmann::json& v) { v["version"] = 2; })},
      {"more passes than kept", edited([](nlohmann::json& v) {
         for (std::size_t i = 0; i < kTrialRecordEntries; ++i)
           v["passed"].push_back(v["passed"][0]);
       })},
      {"a size as text", edited([](nlohmann::json& v) {
         v["passed"][0]["size"] = std::to_string(v["passed"][0]["size"].get<std::uint64_t>());
       })},
      {"a negative inode", edited([](nlohmann::json& v) { v["passed"][0]["ino"] = -1; })},
      {"a member of its own", edited([](nlohmann::json& v) { v["passed"][0]["trusted"] = true; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(*record, c.bytes);
    EXPECT_EQ(children_of_a_new_run(good), 1);
    EXPECT_EQ(children_of_a_new_run(good), 0);
  }
  // In place of the record, a folder or a FIFO is neither read, waited on nor replaced.
  fs::remove(*record);
  fs::create_directory(*record);
  EXPECT_EQ(children_of_a_new_run(good), 1);
  EXPECT_EQ(children_of_a_new_run(good), 1);
  EXPECT_TRUE(fs::is_directory(*record));
  fs::remove(*record);
  ASSERT_EQ(::mkfifo(record->c_str(), 0600), 0);
  EXPECT_EQ(children_of_a_new_run(good), 1);
  EXPECT_EQ(children_of_a_new_run(good), 1);
  EXPECT_TRUE(fs::is_fifo(*record));
  // A link in its place is neither read nor written through: not to a file of the user's, nor
  // to one holding a pass.
  for (const std::string& held : {std::string("the user's notes\n"), genuine}) {
    fs::remove(*record);
    const auto target = dir.write("elsewhere.txt", held);
    fs::create_symlink(target, *record);
    EXPECT_EQ(children_of_a_new_run(good), 1);
    EXPECT_EQ(children_of_a_new_run(good), 1);
    EXPECT_TRUE(fs::is_symlink(*record));
    EXPECT_EQ(test::read_file(target), held);
  }
}

// On a USB stick's file system the change time is only the modification time: a model rewritten
// there and its date put back keeps its stamp, so no pass outlives the run that tried it.
TEST_F(ModelTrialTest, OnAStickNoPassOutlivesItsRun) {
  auto stick = test::LoopDisk::mount(test::DiskKind::ExFat, 16 * 1024 * 1024);
  if (!stick) GTEST_SKIP() << "no exFAT image could be mounted: " << stick.error();
  const fs::path model = (*stick)->path() / "model.bin";
  write_bytes(model, good_bytes);
  EXPECT_EQ(children_of_a_new_run(model), 1);
  struct stat before {};
  ASSERT_EQ(::stat(model.c_str(), &before), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write_bytes(model, good_bytes);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, model.c_str(), times, 0), 0);
  EXPECT_EQ(children_of_a_new_run(model), 1);
  // The same file on the data folder's file system keeps its pass.
  EXPECT_EQ(children_of_a_new_run(good), 1);
  EXPECT_EQ(children_of_a_new_run(good), 0);
}

TEST_F(ModelTrialTest, TheRecordKeepsTheNewestPasses) {
  const std::string record = (dir / "checks.json").string();
  std::vector<platform::FileStamp> stamps;
  for (std::uint64_t i = 0; i <= kTrialRecordEntries; ++i) {
    stamps.push_back({7, 100 + i, 8'000'000, 1'700'000'000'000'000'000, -5});
    ASSERT_TRUE(record_pass(record, stamps.back()));
  }
  // Passing again makes a file the newest, kept once.
  ASSERT_TRUE(record_pass(record, stamps[1]));
  EXPECT_FALSE(recorded_pass(record, stamps[0]));
  for (std::size_t i = 1; i < stamps.size(); ++i)
    EXPECT_TRUE(recorded_pass(record, stamps[i])) << i;
  ASSERT_TRUE(record_pass(record, {7, 200, 1, 0, 0}));
  EXPECT_TRUE(recorded_pass(record, stamps[1]));
  EXPECT_FALSE(recorded_pass(record, stamps[2]));
}

TEST_F(ModelTrialTest, AFileThatCrashesTheTrialIsRefusedAndThisProcessLives) {
  setenv("MIRAVANE_TEST_MODEL_TRIAL_CRASH", "1", 1);
  const std::string crashed = "The model file crashed a trial load (signal: 6 (SIGABRT))";
  auto loaded = load_tried_model(good.string());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), crashed);
  unsetenv("MIRAVANE_TEST_MODEL_TRIAL_CRASH");
  // The verdict stands for this file without a second child, in the clip's message too.
  EXPECT_EQ(
      clip_with(good).error(),
      localized({"Couldn't load the model: {}", "モデルの読み込みに失敗しました: {}"}, crashed));
  EXPECT_EQ(model_trials().children_started() - children_before, 1);
  EXPECT_TRUE(test::child_processes_named(kModelCheckProgramName).empty());
  // A failure is kept only while the app runs: a later run tries the file again.
  EXPECT_EQ(children_of_a_new_run(good), 1);
  // Replaced by a file that survives, it is tried again and loads.
  ASSERT_TRUE(test::write_scripted_whisper_model(good, kTrialScript, 4));
  EXPECT_EQ(clip_with(good), "Hello world.");
  EXPECT_EQ(model_trials().children_started() - children_before, 2);
}

// Files that pass the layout check and then keep the trial busy for good or need far more
// memory than their size: the trial ends with the reason and leaves no child. Memory is a
// verdict on the file, kept while the app runs; running out of time may be a busy machine's
// doing, so the next load tries again.
TEST_F(ModelTrialTest, ATrialPastItsLimitsIsEndedAndRefused) {
  const std::string too_long = "The model check took too long (over 3 s)";
  const std::string too_much =
      "The model needs more memory than a model file of its size should (over 64 MB)";
  const auto load_failed = [](const std::string& cause) {
    return localized({"Couldn't load the model: {}", "モデルの読み込みに失敗しました: {}"}, cause);
  };
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    std::string refusal;
    std::string next_clip;  // once the limits are back
    int children;
  } cases[] = {
      {"never ends",
       {{"MIRAVANE_TEST_MODEL_TRIAL_HANG", "1"}, {"MIRAVANE_TEST_MODEL_TRIAL_LIMIT_MS", "3000"}},
       too_long,
       "Hello world.",
       2},
      // A 64 MB limit in place of the 1 GB this file gets stands in for a model that needs 16
      // times what its size allows: the state's buffers alone are more.
      {"needs more memory",
       {{"MIRAVANE_TEST_MODEL_TRIAL_MEMORY_MB", "64"}},
       too_much,
       load_failed(too_much),
       1},
  };
  // A checker's runtime does not start under so small a data limit.
  const auto runs = [](const Case& c) {
    return !test::kUnderChecker || std::string_view(c.name) != "needs more memory";
  };
  for (const Case& c : cases) {
    if (!runs(c)) continue;
    SCOPED_TRACE(c.name);
    const auto path = damaged(std::string(c.name) + ".bin", [](std::string&) {});
    const int before = model_trials().children_started();
    for (const auto& [name, value] : c.env) setenv(name, value, 1);
    std::atomic<bool> stop{false};
    auto loaded = within_30_s(
        [&]() -> Result<std::string> {
          auto model = load_tried_model(path.string(), &stop);
          if (!model) return std::move(model).take_error();
          return std::string("loaded");
        },
        stop);
    for (const auto& [name, value] : c.env) unsetenv(name);
    EXPECT_EQ(error_of(loaded), c.refusal);
    EXPECT_TRUE(test::child_processes_named(kModelCheckProgramName).empty());
    auto next = clip_with(path);
    EXPECT_EQ(next ? *next : next.error(), c.next_clip);
    EXPECT_EQ(model_trials().children_started() - before, c.children);
  }
  // A failure is no pass: a later run tries the file again.
  if (runs(cases[1])) EXPECT_EQ(children_of_a_new_run(dir / "needs more memory.bin"), 1);
}

TEST_F(ModelTrialTest, AClipWhoseTrialNeverEndsAnswersAndLeavesTheCacheToTheNext) {
  setenv("MIRAVANE_TEST_MODEL_TRIAL_HANG", "1", 1);
  setenv("MIRAVANE_TEST_MODEL_TRIAL_LIMIT_MS", "1500", 1);
  ClipModelCache cache({std::chrono::milliseconds(20), std::chrono::hours(1)});
  const std::vector<float> tone(20'000, 0.1f);
  std::atomic<bool> never{false};
  auto stuck = within_30_s(
      [&] { return recognize_clip_blocking(cache, good.string(), tone, "en", &never); }, never);
  EXPECT_EQ(error_of(stuck),
            localized({"Couldn't load the model: {}", "モデルの読み込みに失敗しました: {}"},
                      "The model check took too long (over 2 s)"));
  unsetenv("MIRAVANE_TEST_MODEL_TRIAL_HANG");
  unsetenv("MIRAVANE_TEST_MODEL_TRIAL_LIMIT_MS");
  // The same cache serves the next clip, of a file that passes.
  const auto other = dir / "other.bin";
  ASSERT_TRUE(test::write_scripted_whisper_model(other, kTrialScript, 4));
  EXPECT_EQ(recognize_clip_blocking(cache, other.string(), tone, "en"), "Hello world.");

  // A clip's load is stopped as the transcription's is: its trial ends with no verdict.
  const auto third = damaged("third.bin", [](std::string&) {});
  setenv("MIRAVANE_TEST_MODEL_TRIAL_HANG", "1", 1);
  setenv("MIRAVANE_TEST_MODEL_TRIAL_LIMIT_MS", "60000", 1);
  std::atomic<bool> stop{false};
  auto stopped = std::async(std::launch::async, [&] {
    return recognize_clip_blocking(cache, third.string(), tone, "en", &stop);
  });
  EXPECT_TRUE(test::eventually(
      [] { return !test::child_processes_named(kModelCheckProgramName).empty(); }));
  stop = true;
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(error_of(stopped.get()),
            localized({"Couldn't load the model: {}", "モデルの読み込みに失敗しました: {}"},
                      "The model check was canceled"));
  EXPECT_TRUE(test::child_processes_named(kModelCheckProgramName).empty());
}

TEST_F(ModelTrialTest, AStoppedTrialKeepsNoVerdictAndLeavesNoChild) {
  std::atomic<bool> stop{true};
  auto loaded = load_tried_model(good.string(), &stop);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "The model check was canceled");
  EXPECT_TRUE(test::child_processes_named(kModelCheckProgramName).empty());
  EXPECT_TRUE(load_tried_model(good.string()));
  EXPECT_EQ(model_trials().children_started() - children_before, 2);
}

}  // namespace
}  // namespace mv
