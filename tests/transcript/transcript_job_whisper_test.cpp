// The whole job on the real recognition run: espeak-ng speech, a scripted model served over
// loopback, ffmpeg from Debian; through the dispatcher and through the invoke tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/managed_states.h"
#include "platform/process.h"
#include "support/http_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"
#include "support/whisper_test_model.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FixtureResponse;
using test::TempDir;

// Pieces are separated by "|", and the numbers in angle brackets are times in hundredths of a
// second: <150> is 1.5 s. The second segment is scripted to run from 1.5 s to 4 s, past the end of
// the speech.
constexpr const char* kScript = "<0>| Hello| world.|<150>|<150>| Second| one.|<400>";

class TranscriptJobOnWhisper : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::write_scripted_whisper_model(dir / "model.bin", kScript, 3));
    server.serve("/ggml-large-v3-turbo.bin", FixtureResponse::file((dir / "model.bin").string()));
    speech = (dir / "speech.wav").string();
    // The result is empty if espeak-ng can't be run, so it is tested before its status is read.
    auto said = platform::run_captured(
        {"espeak-ng", "-w", speech, "Hello world. This is the second sentence."});
    ASSERT_TRUE(said && said->status.success());
  }

  // No environment is set here: one test sets it in this process, the other hands it to the tool's
  // process.
  TempDir dir;
  test::HttpFixture server;
  std::string speech;
};

std::vector<std::string> phases_of(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["phase"]);
  return out;
}

// download events, then extract(38), transcribe(45), load(42), zero or more transcribe ticks
// between 45 and 99.45, done(100).
void expect_job_order(const std::vector<json>& events, bool downloads) {
  ASSERT_GE(events.size(), 5u);
  std::size_t i = 0;
  EXPECT_EQ(events[i]["phase"], "prepare");
  EXPECT_EQ(events[i++]["percent"], 1);
  if (downloads) {
    EXPECT_EQ(events[i]["phase"], "download");
    EXPECT_EQ(events[i++]["percent"], 2);
    for (; i < events.size() && events[i]["phase"] == "download"; ++i) {
      EXPECT_LE(events[i]["percent"].get<double>(), 35);
    }
  }
  // Makes sure of extract, transcribe and load at i to i + 2 and a last event after them. Without
  // a download i is 1 here, so 5 events are enough.
  ASSERT_LT(i + 3, events.size()) << json(phases_of(events)).dump();
  EXPECT_EQ(events[i]["phase"], "extract");
  EXPECT_EQ(events[i++]["percent"], 38);
  EXPECT_EQ(events[i]["phase"], "transcribe");
  EXPECT_EQ(events[i++]["percent"], 45);
  EXPECT_EQ(events[i]["phase"], "load");
  EXPECT_EQ(events[i++]["percent"], 42);
  // Stops one short of the end, so that i is left on the last event, which has to be "done".
  for (; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["phase"], "transcribe");
    EXPECT_GE(events[i]["percent"].get<double>(), 45);
    EXPECT_LE(events[i]["percent"].get<double>(), 99.45);
  }
  EXPECT_EQ(events[i]["phase"], "done");
  EXPECT_EQ(events[i]["percent"], 100);
  EXPECT_EQ(events[i]["done"], true);
}

TEST_F(TranscriptJobOnWhisper, ScriptedModelSegmentsReachTheFinalEvent) {
  // Declared before the harness and so destroyed after it: the settings hold for as long as the
  // harness lives.
  test::ScopedEnv env(
      {{"XDG_DATA_HOME", (dir / "data").string()},
       {"LANGUAGE", "en"},
       {"MIRAVANE_TEST_WHISPER_MODEL_URL", server.url("/ggml-large-v3-turbo.bin")}});
  test::Harness h;
  // Counts events of all names, unlike the list built below, which keeps only the progress events.
  std::size_t seen = 0;
  // Starts a job and answers its events. The list is rebuilt from seen on each pass, for up to
  // 2400 x 50 ms = 120 s, and seen moves on only once the final event has come.
  auto run_job = [&] {
    EXPECT_TRUE(h.invoke("start_transcript", {{"input", speech}, {"language", "en"}}));
    std::vector<json> events;
    for (int i = 0; i < 2400; ++i) {
      events.clear();
      auto all = h.events();
      for (std::size_t k = seen; k < all.size(); ++k) {
        if (all[k].event == "transcript-progress") events.push_back(json::parse(all[k].payload));
      }
      if (!events.empty() && events.back()["done"] == true) {
        seen = all.size();
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    for (int i = 0; i < 200 && h.states.transcript.running.load(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(h.states.transcript.running.load());
    return events;
  };

  auto first = run_job();
  expect_job_order(first, true);
  // The script's two segments, the second ending with the speech.
  const json segments = json::parse(
      R"([{"start":0.0,"end":1.5,"text":"Hello world."},{"start":1.5,"end":2.65,"text":"Second one."}])");
  EXPECT_EQ(first.back()["segments"], segments);

  auto second = run_job();
  // The second job finds the model of the first on disk: no download events, and still one request
  // in all.
  expect_job_order(second, false);
  EXPECT_EQ(second.back()["segments"], segments);
  EXPECT_EQ(server.request_count("/ggml-large-v3-turbo.bin"), 1u);
}

TEST_F(TranscriptJobOnWhisper, InvokeToolWaitsForTheFinalEvent) {
  // The tool has to stay until the job's last event, although the command itself is answered with
  // null when the job starts.
  auto run = test::run_invoke_tool(
      {"--wait-event", "transcript-progress", "start_transcript",
       json({{"input", speech}, {"language", "en"}}).dump()},
      {"XDG_DATA_HOME=" + (dir / "data").string(), "LANGUAGE=en",
       "MIRAVANE_TEST_WHISPER_MODEL_URL=" + server.url("/ggml-large-v3-turbo.bin")});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  std::vector<json> events;
  bool answered = false;
  for (const auto& line : run.lines()) {
    // Events and the command's answer share the output, so each line is sorted by its form; where
    // the answer stands among the events isn't checked.
    const std::string prefix = "EVENT transcript-progress ";
    if (line.starts_with(prefix)) events.push_back(json::parse(line.substr(prefix.size())));
    answered = answered || line == "OK null";
  }
  EXPECT_TRUE(answered) << run.out;
  expect_job_order(events, true);
  // Needed although the order check asserts a size too: that failure doesn't end this test, and
  // back() on an empty vector is undefined.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["segments"].size(), 2u);
}

}  // namespace
}  // namespace mv
