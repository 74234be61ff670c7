// The transcription job and its commands through the real dispatcher, with Debian's ffmpeg,
// the model served over loopback and a stand-in recognition run that reports like the real one.
#include "transcript/transcript_job.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/http_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"
#include "support/whisper_test_model.h"
#include "transcript/model_download.h"
#include "transcript/model_file.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FixtureResponse;
using test::TempDir;

// The part of a progress event that the order checks compare; message, error and segments are
// checked separately.
struct Phase {
  std::string phase;
  double percent;
  bool operator==(const Phase&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and prints a failed comparison as, say,
// extract(38) instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Phase& p) {
  return os << p.phase << "(" << p.percent << ")";
}

// A recognition run that reports "load" as the real one does, can be held at a gate, and
// answers what the test sets.
struct StandInRun {
  std::mutex mutex;
  std::condition_variable changed;
  // Set before the job starts, so that the run can't slip past the gate.
  bool hold = false;
  // Stays true after a run; a test that wants to wait for a later run has to clear it first.
  bool entered = false;
  std::size_t sample_count = 0;
  std::string model_path, language;
  std::function<Result<std::vector<TranscriptSegment>>()> answer = [] {
    return Result<std::vector<TranscriptSegment>>(
        std::vector<TranscriptSegment>{{0.0, 1.5, "Hello world."}});
  };

  // Called by the job in place of the recognition. It records its arguments, wakes wait_entered()
  // and then blocks while hold is set. It never looks at the cancel flag, so a held run ends
  // through release() alone.
  Result<std::vector<TranscriptSegment>> run(App& app, const std::string& path,
                                             std::vector<float> samples, const std::string& code) {
    // Sent before the gate: a job held there has already reported "load".
    emit_transcript_progress(app, {"load", "Loading the model…", 42, false, {}, {}});
    std::unique_lock lock(mutex);
    entered = true;
    sample_count = samples.size();
    model_path = path;
    language = code;
    changed.notify_all();
    // Waiting gives up the mutex, which lets release() and wait_entered() take it. With hold false
    // the predicate is true at once and the run doesn't stop here.
    changed.wait(lock, [&] { return !hold; });
    return answer();
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
  // False after 60 s without a run, so a job that fails earlier ends the test instead of hanging
  // it.
  bool wait_entered() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return entered; });
  }
};

class TranscriptJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment is set before the harness exists and before the model path is asked for, so
    // that the job works in the temporary folder and downloads from the loopback server.
    env = std::make_unique<test::ScopedEnv>(
        test::EnvList{{"XDG_DATA_HOME", (dir / "data").string()},
                      {"LANGUAGE", "en"},
                      {"MIRAVANE_TEST_WHISPER_MODEL_URL", server.url("/model.bin")}});
    const fs::path served = dir / "served.bin";
    ASSERT_TRUE(test::write_scripted_whisper_model(served, "<0>| Hello| world.|<150>", 3));
    // Kept in memory to compare with the downloaded file and to serve again slowly in the cancel
    // test.
    model_bytes = read_bytes(served);
    server.serve("/model.bin", FixtureResponse::file(served.string()));
    audio = (dir / "tone.wav").string();
    ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "sine=duration=2", audio}));

    CommandTable table;
    add_transcript_job_commands(table,
                                [this](App& app, TranscriptJobState&, const std::string& path,
                                       std::vector<float> samples, const std::string& code) {
                                  return stand_in.run(app, path, std::move(samples), code);
                                });
    harness = std::make_unique<test::Harness>(std::move(table));
    model_path = *whisper_model_path(harness->app);
  }

  void TearDown() override {
    // A test that failed while holding the gate leaves a job blocked there; without this the loop
    // below would use up its 600 x 50 ms = 30 s and the job would still be running.
    stand_in.release();
    // No job may outlive the harness it reports to.
    for (int i = 0; i < 600 && harness->states.transcript.running.load(); ++i) {
      std::this_thread::sleep_for(50ms);
    }
  }

  static std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Fills in only the keys that are absent, so an empty or wrong language given by a test reaches
  // the command as it is.
  Result<Answer> start(json args = json::object()) {
    if (!args.contains("input")) args["input"] = audio;
    if (!args.contains("language")) args["language"] = "en";
    return harness->invoke("start_transcript", args);
  }

  // Parses a fresh copy of the progress events of all jobs so far, in order; wait_for_job() cuts
  // out the part belonging to the current job.
  std::vector<json> payloads() const {
    std::vector<json> out;
    for (const auto& e : harness->events()) {
      if (e.event == "transcript-progress") out.push_back(json::parse(e.payload));
    }
    return out;
  }

  // Waits for the next job's final event; checks that it is the only one and that running is
  // cleared after it. Answers the events of that job.
  std::vector<json> wait_for_job() {
    std::vector<json> events;
    // At most 1200 x 50 ms = 60 s. The slice is taken anew on each pass, starting at the first
    // event no earlier call has consumed.
    for (int i = 0; i < 1200; ++i) {
      auto all = payloads();
      events.assign(all.begin() + static_cast<long>(seen), all.end());
      if (!events.empty() && events.back()["done"] == true) break;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(events.empty());
    if (events.empty()) return events;
    EXPECT_EQ(events.back()["done"], true) << "no final event";
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["done"], false);
      EXPECT_TRUE(events[i]["error"].is_null());
      EXPECT_TRUE(events[i]["segments"].is_null());
    }
    // The final event can be seen while running is still set. Waiting up to 2 s for it to clear
    // keeps the next start() from being refused as a second job.
    for (int i = 0; i < 200 && harness->states.transcript.running.load(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(harness->states.transcript.running.load());
    // Moves past this job's events: after a first job with 8 of them, the next call starts at
    // index 8.
    seen += events.size();
    return events;
  }

  static std::vector<Phase> phases_of(const std::vector<json>& events) {
    std::vector<Phase> out;
    for (const auto& e : events) out.push_back({e["phase"], e["percent"]});
    return out;
  }

  // Returns void because ASSERT_FALSE needs it; a failure there leaves this function but not the
  // calling test. The text is expected twice, as message and as error.
  static void expect_error(const std::vector<json>& events, const std::string& text) {
    ASSERT_FALSE(events.empty());
    const json& last = events.back();
    EXPECT_EQ(last["phase"], "error");
    EXPECT_EQ(last["message"], text);
    EXPECT_EQ(last["error"], text);
    EXPECT_EQ(last["percent"], 0);
    EXPECT_TRUE(last["segments"].is_null());
  }

  TempDir dir;
  test::HttpFixture server;
  std::unique_ptr<test::ScopedEnv> env;
  StandInRun stand_in;
  std::unique_ptr<test::Harness> harness;
  std::string audio, model_path, model_bytes;
  std::size_t seen = 0;
};

TEST_F(TranscriptJob, FirstRunDownloadsTheModelAndLaterRunsDoNot) {
  ASSERT_EQ(test::Harness::json_of(start()), json());
  auto events = wait_for_job();
  const auto phases = phases_of(events);
  // prepare, the opening download event, at least one download tick, extract, transcribe, load and
  // done make 7.
  ASSERT_GE(phases.size(), 7u);
  EXPECT_EQ(phases[0], (Phase{"prepare", 1}));
  EXPECT_EQ(events[0]["message"], "Preparing…");
  EXPECT_EQ(phases[1], (Phase{"download", 2}));
  std::size_t i = 2;
  for (; i < phases.size() && phases[i].phase == "download"; ++i) {
    EXPECT_GT(phases[i].percent, 0);
    EXPECT_LE(phases[i].percent, 35);
  }
  EXPECT_GT(i, 2u);
  const std::vector<Phase> rest(phases.begin() + static_cast<long>(i), phases.end());
  // The percentage steps back from 45 to 42: the job reports "transcribe" before it calls the
  // recognition, and "load" comes from inside that call.
  const std::vector<Phase> expected = {
      {"extract", 38}, {"transcribe", 45}, {"load", 42}, {"done", 100}};
  EXPECT_EQ(rest, expected);
  EXPECT_EQ(events.back()["message"], "Transcription finished");
  EXPECT_TRUE(events.back()["error"].is_null());
  EXPECT_EQ(events.back()["segments"],
            json::parse(R"([{"start":0.0,"end":1.5,"text":"Hello world."}])"));

  EXPECT_EQ(read_bytes(model_path), model_bytes);
  EXPECT_FALSE(fs::exists(partial_model_path(model_path)));
  EXPECT_EQ(stand_in.model_path, model_path);
  EXPECT_EQ(stand_in.language, "en");
  // The 2 s tone at 16,000 samples a second gives 32,000.
  EXPECT_EQ(stand_in.sample_count, 32000u);

  stand_in.entered = false;
  // The model is now on disk, so the download events drop out and the request count below stays at
  // 1.
  ASSERT_TRUE(start({{"language", "ja"}, {"device", "gpu"}}));
  const std::vector<Phase> second = {
      {"prepare", 1}, {"extract", 38}, {"transcribe", 45}, {"load", 42}, {"done", 100}};
  EXPECT_EQ(phases_of(wait_for_job()), second);
  EXPECT_EQ(stand_in.language, "ja");
  EXPECT_EQ(server.request_count("/model.bin"), 1u);
}

TEST_F(TranscriptJob, AModelFileThatFailsTheCheckIsFetchedAgain) {
  fs::create_directories(fs::path(model_path).parent_path());
  // The file exists but holds a web page: its presence alone must not be enough to skip the
  // download.
  std::ofstream(model_path) << "<html>not a model</html>";
  ASSERT_TRUE(start());
  auto events = wait_for_job();
  EXPECT_EQ(events.back()["phase"], "done");
  EXPECT_EQ(server.request_count("/model.bin"), 1u);
  EXPECT_EQ(read_bytes(model_path), model_bytes);
}

TEST_F(TranscriptJob, CancelDuringTheDownloadEndsCanceledAndANewStartRuns) {
  // A slow response keeps the download going long enough for the cancel to land in it.
  server.serve("/model.bin", FixtureResponse::trickle(model_bytes, 4096, 50ms));
  ASSERT_TRUE(start());
  bool downloading = false;
  for (int i = 0; i < 1200 && !downloading; ++i) {
    for (const auto& e : payloads()) {
      // The opening event has 2 percent; a different value shows that the download has got past
      // it.
      downloading = downloading || (e["phase"] == "download" && e["percent"] != 2);
    }
    if (!downloading) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(downloading);
  ASSERT_EQ(test::Harness::json_of(harness->invoke("cancel_transcript")), json());
  auto events = wait_for_job();
  expect_error(events, "Canceled");
  for (const auto& e : events) EXPECT_NE(e["phase"], "extract");
  // Neither the partial file nor a finished one may stay behind, or a later run could take a cut
  // model for a whole one.
  EXPECT_FALSE(fs::exists(partial_model_path(model_path)));
  EXPECT_FALSE(fs::exists(model_path));

  server.serve("/model.bin", FixtureResponse::file((dir / "served.bin").string()));
  ASSERT_TRUE(start());
  EXPECT_EQ(wait_for_job().back()["phase"], "done");
}

TEST_F(TranscriptJob, SecondStartWhileRunningIsRefusedAndKeepsTheCancelFlag) {
  stand_in.hold = true;
  ASSERT_TRUE(start());
  ASSERT_TRUE(stand_in.wait_entered());
  ASSERT_TRUE(harness->invoke("cancel_transcript"));
  // The refused start must leave cancel_requested alone: clearing it, as an accepted start does,
  // would lose the cancel meant for the running job.
  auto refused = start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A transcription is already running");
  EXPECT_TRUE(harness->states.transcript.cancel_requested.load());
  EXPECT_TRUE(harness->states.transcript.running.load());
  stand_in.release();
  // A cancel that comes after the recognition returned changes nothing.
  EXPECT_EQ(wait_for_job().back()["phase"], "done");
}

TEST_F(TranscriptJob, RefusedRequestsChangeNoFlag) {
  struct Case {
    json args;
    bool upscaling;
    std::string error;
  };
  const std::string language_error =
      "Only English, Korean, Spanish, German, French, Italian, Portuguese, Japanese, and Chinese "
      "are supported";
  const std::vector<Case> cases = {
      {{{"language", "EN"}}, false, language_error},
      {{{"language", "en-US"}}, false, language_error},
      {{{"language", ""}}, false, language_error},
      {{{"language", "en"}}, true, "You can't transcribe while upscaling is running"},
  };
  // Raised beforehand as a marker. An accepted start clears the flag, so finding it still set
  // after each case shows that the refusal came before anything was changed.
  harness->states.transcript.cancel_requested.store(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    harness->states.upscale.running.store(c.upscaling);
    auto refused = start(c.args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
    EXPECT_FALSE(harness->states.transcript.running.load());
    EXPECT_TRUE(harness->states.transcript.cancel_requested.load());
  }
  harness->states.upscale.running.store(false);
  EXPECT_TRUE(payloads().empty());
  // Goes through the harness directly, since start() would add the missing input.
  auto missing = harness->invoke("start_transcript", {{"language", "en"}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing required key input"), std::string::npos)
      << missing.error();
}

TEST_F(TranscriptJob, CancelWithoutAJobIsForgottenByTheNextStart) {
  ASSERT_EQ(test::Harness::json_of(harness->invoke("cancel_transcript")), json());
  EXPECT_TRUE(harness->states.transcript.cancel_requested.load());
  // The flag left by the cancel above must not end the first of these jobs; the device may be a
  // string or null.
  for (const json& device : {json("cpu"), json(nullptr)}) {
    ASSERT_TRUE(start({{"device", device}}));
    EXPECT_EQ(wait_for_job().back()["phase"], "done");
  }
}

TEST_F(TranscriptJob, MissingInputEndsWithTheExtractionFailure) {
  // With a usable model in place the job goes from prepare straight to extract.
  fs::copy_file(dir / "served.bin", model_path);
  ASSERT_TRUE(start({{"input", (dir / "missing.wav").string()}}));
  auto events = wait_for_job();
  const std::vector<Phase> expected = {{"prepare", 1}, {"extract", 38}, {"error", 0}};
  EXPECT_EQ(phases_of(events), expected);
  expect_error(events, "Audio extraction failed");
}

TEST_F(TranscriptJob, RecognitionFailuresEndTheJob) {
  fs::copy_file(dir / "served.bin", model_path);
  // An empty error stands for success: a recognition that finds no speech ends in "done" with an
  // empty array, not null. A thrown exception has to come back as the job's error text and not end
  // the process.
  struct Case {
    std::function<Result<std::vector<TranscriptSegment>>()> answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[] { return Result<std::vector<TranscriptSegment>>(err("Couldn't load the model: x")); },
       "Couldn't load the model: x"},
      {[]() -> Result<std::vector<TranscriptSegment>> { throw std::runtime_error("boom"); },
       "Transcription task failed: task panicked: boom"},
      {[] { return Result<std::vector<TranscriptSegment>>(std::vector<TranscriptSegment>{}); }, ""},
  };
  for (const Case& c : cases) {
    // Safe to replace between rounds because wait_for_job() has seen running cleared.
    stand_in.answer = c.answer;
    ASSERT_TRUE(start());
    auto events = wait_for_job();
    if (c.error.empty()) {
      EXPECT_EQ(events.back()["phase"], "done");
      EXPECT_EQ(events.back()["segments"], json::array());
    } else {
      expect_error(events, c.error);
    }
  }
}

// The cancel comes while "-version" runs; the job stops right after the preparation.
TEST_F(TranscriptJob, CancelDuringTheFfmpegPreparationStopsBeforeExtraction) {
  fs::copy_file(dir / "served.bin", model_path);
  const fs::path started = dir / "started", go = dir / "go";
  // A fake ffmpeg that fails for anything but "-version". It creates "started", then waits for
  // "go", which holds the job inside its preparation; its exit code 0 leaves the cancel as the
  // reason for the job's end.
  dir.write("data/com.quobrel.tarnelo/ffmpeg/ffmpeg",
            "#!/bin/sh\n[ \"$1\" = -version ] || exit 1\ntouch '" + started.string() +
                "'\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.05; done\nexit 0\n",
            true);
  ASSERT_TRUE(start());
  for (int i = 0; i < 1200 && !fs::exists(started); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(started));
  // The cancel is raised before "go" exists, so the flag is already set when the preparation
  // returns.
  ASSERT_TRUE(harness->invoke("cancel_transcript"));
  std::ofstream(go) << "";
  auto events = wait_for_job();
  const std::vector<Phase> expected = {{"prepare", 1}, {"error", 0}};
  EXPECT_EQ(phases_of(events), expected);
  expect_error(events, "Canceled");
}

}  // namespace
}  // namespace mv
