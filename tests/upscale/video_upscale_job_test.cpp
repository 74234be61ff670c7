// Whole video jobs through start_upscale, with the stand-in engine installed from a loopback
// ZIP and Debian's ffmpeg, on a one-second 64x48 clip with sound.
#include "upscale/video_upscale_job.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/messages.h"
#include "media_convert/media_fixtures.h"
#include "platform/process.h"
#include "support/child_processes.h"
#include "upscale/upscale_commands.h"
#include "upscale/upscale_fixture.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

constexpr const char* kEngineName = "realesrgan-ncnn";  // the kernel's 15-character name

std::string error_of(const Result<Answer>& answer) {
  return answer ? "" : answer.error();
}

json start_args(const fs::path& input, const fs::path& output, std::uint32_t scale = 2) {
  return {{"input", input.string()},
          {"output", output.string()},
          {"model", "animevideov3"},
          {"scale", scale}};
}

// ffprobe's duration of the file in seconds; -1 when it can't tell.
double probe_duration(const fs::path& file) {
  auto run = platform::run_captured({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                     "-of", "csv=p=0", "file:" + file.string()});
  if (!run || !run->status.success()) return -1;
  try {
    return std::stod(run->out);
  } catch (...) {
    return -1;
  }
}

struct VideoJob : test::UpscaleFixture {
  fs::path clip = home / "clip.mp4";

  void SetUp() override {
    serve_engine();
    // 1 s at 3 fps with a tone: three frames.
    ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=3:duration=1", "-f",
                                  "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "libx264",
                                  "-pix_fmt", "yuv420p", "-c:a", "aac", clip.string()}));
  }

  // The upscaling events since `from` as "phase percent", runs of one phase folded to its name
  // ("download", "extract", "upscale") except for "prepare", "mux" and the end.
  std::vector<std::string> phases(std::size_t from = 0) {
    std::vector<std::string> out;
    const auto events = h.events();
    for (std::size_t i = from; i < events.size(); ++i) {
      if (events[i].event != "upscale-progress") continue;
      auto p = json::parse(events[i].payload);
      std::string step = p["phase"].get<std::string>();
      if (step == "prepare" || step == "mux" || step == "done" || step == "error") {
        step += " " + fmt::format("{}", p["percent"].get<double>());
      }
      if (out.empty() || out.back() != step) out.push_back(step);
    }
    return out;
  }
  // The final event of the job started after `from` events, once `running` is cleared.
  json finish(std::size_t from = 0) { return final_event("upscale-progress", from); }
  bool job_folders_left() {
    for (const auto& e : fs::directory_iterator(runtime()))
      if (e.path().filename().string().rfind("job-", 0) == 0) return true;
    return false;
  }
  json run_job(const fs::path& input, const fs::path& output, std::size_t& from) {
    from = h.events().size();
    EXPECT_EQ(error_of(h.invoke("start_upscale", start_args(input, output))), "");
    return finish(from);
  }
};

TEST_F(VideoJob, DoublesTheClipKeepingItsSoundAndCleansUp) {
  std::size_t from = 0;
  const json last = run_job(clip, home / "big.mp4", from);
  EXPECT_EQ(last, json::parse(R"({"phase":"done","message":")" +
                              localized({"Upscaling finished", "高画質化が完了しました"}) +
                              R"(","percent":100,"done":true,"error":null})"));
  // The engine was downloaded on the way, between "prepare" and the first extraction event.
  EXPECT_EQ(phases(from), (std::vector<std::string>{"prepare 1", "download", "extract", "upscale",
                                                    "mux 90", "mux 95", "done 100"}));
  const fs::path big = home / "big.mp4";
  EXPECT_EQ(test::probe_size(big), std::make_pair(128, 96));
  EXPECT_EQ(test::probe_codecs(big), "h264,aac");
  EXPECT_NEAR(probe_duration(big), 1.0, 0.25);
  EXPECT_FALSE(job_folders_left());
  EXPECT_TRUE(test::child_processes_named(kEngineName).empty());

  // A new start is accepted and runs with the engine already in place.
  const json again = run_job(clip, home / "again.mp4", from);
  EXPECT_EQ(again["phase"], "done") << again.dump();
  EXPECT_EQ(phases(from).at(1), "extract");
  EXPECT_EQ(server.request_count("/engine.zip"), 1u);
}

TEST_F(VideoJob, AMissingSourceFailsInTheExtractionOnceTheToolsAreReady) {
  std::size_t from = 0;
  const json last = run_job(home / "gone.mp4", home / "big.mp4", from);
  const std::string prefix =
      localized({"External process failed: {}", "外部プロセスが失敗しました: {}"}, "");
  const std::string error = last.value("error", "");
  EXPECT_EQ(error.rfind(prefix, 0), 0u) << last.dump();
  EXPECT_NE(error.find("gone.mp4: No such file or directory"), std::string::npos) << error;
  EXPECT_EQ(last["message"], last["error"]);
  EXPECT_EQ(last["percent"], 0);
  EXPECT_EQ(phases(from),
            (std::vector<std::string>{"prepare 1", "download", "extract", "error 0"}));
  EXPECT_FALSE(job_folders_left());
  EXPECT_FALSE(fs::exists(home / "big.mp4"));
}

TEST_F(VideoJob, ACancelDuringTheEngineRunEndsBeforeTheJoin) {
  ScopedEnv knob("UPSCALE_STANDIN_MODE", "hang");
  ASSERT_EQ(error_of(h.invoke("start_upscale", start_args(clip, home / "big.mp4"))), "");
  ASSERT_TRUE(test::eventually([&] { return !test::child_processes_named(kEngineName).empty(); }));
  EXPECT_TRUE(h.invoke("cancel_upscale"));
  const json last = finish();
  EXPECT_EQ(last["error"], localized({"Canceled", "キャンセルされました"}));
  const auto seen = phases();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "mux 90"), 0) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen.back(), "error 0");
  EXPECT_TRUE(test::child_processes_named(kEngineName).empty());
  EXPECT_FALSE(fs::exists(home / "big.mp4"));
  EXPECT_FALSE(job_folders_left());
}

// A cancel that arrives after the extraction returned is seen before the engine starts.
TEST_F(VideoJob, ACancelBetweenExtractionAndEngineRunIsSeenThere) {
  h.states.upscale.running.store(true);
  VideoJobSeams seams;
  seams.after_step = [&](std::string_view step) {
    if (step == "extract") cancel_upscale(h.states.upscale);
  };
  video_upscale_job(
      h.app, h.states, h.runtime,
      {clip.string(), (home / "big.mp4").string(), "animevideov3", 2, "realesr-animevideov3"},
      seams);
  const json last = finish();
  EXPECT_EQ(last["error"], localized({"Canceled", "キャンセルされました"}));
  const auto seen = phases();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "upscale"), 0) << ::testing::PrintToString(seen);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "extract"), 1) << ::testing::PrintToString(seen);
  EXPECT_FALSE(job_folders_left());
  EXPECT_FALSE(h.states.upscale.running.load());
}

// A "%d" in the data folder reaches ffmpeg's frame patterns doubled and is read as text.
TEST_F(VideoJob, ADataFolderHoldingAPercentSignRunsToTheEnd) {
  ScopedEnv odd("XDG_DATA_HOME", (home / "a%d").string());
  std::size_t from = 0;
  const json last = run_job(clip, home / "big.mp4", from);
  EXPECT_EQ(last["phase"], "done") << last.dump();
  EXPECT_NE(runtime().string().find("a%d"), std::string::npos);
  EXPECT_EQ(test::probe_size(home / "big.mp4"), std::make_pair(128, 96));
  EXPECT_FALSE(job_folders_left());
}

TEST_F(VideoJob, TheInvokeToolFollowsAJobToItsEnd) {
  const auto run = test::run_invoke_tool(
      {"--wait-event", "upscale-progress", "start_upscale",
       start_args(clip, home / "big.mp4").dump()},
      {"XDG_DATA_HOME=" + (home / "data").string(), "MIRAVANE_TEST_VULKAN_LOADER=libm.so.6",
       "MIRAVANE_TEST_UPSCALE_ENGINE_URL=" + server.url("/engine.zip")});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  std::vector<std::string> seen;
  json last;
  for (const auto& line : run.lines()) {
    const std::string prefix = "EVENT upscale-progress ";
    if (line.rfind(prefix, 0) != 0) continue;
    last = json::parse(line.substr(prefix.size()));
    const std::string step = last["phase"].get<std::string>();
    if (seen.empty() || seen.back() != step) seen.push_back(step);
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"prepare", "download", "extract", "upscale", "mux", "done"}))
      << run.out;
  EXPECT_EQ(last["percent"], 100) << run.out;
  EXPECT_EQ(test::probe_size(home / "big.mp4"), std::make_pair(128, 96));
  EXPECT_EQ(test::probe_codecs(home / "big.mp4"), "h264,aac");
}

}  // namespace
}  // namespace mv
