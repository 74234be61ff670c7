// Whole image jobs through start_image_upscale, with the stand-in engine installed from a
// loopback ZIP and Debian's ffmpeg.
#include "upscale/image_upscale_job.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/messages.h"
#include "media_convert/media_fixtures.h"
#include "support/child_processes.h"
#include "upscale/upscale_fixture.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::kEngineName;
using test::ScopedEnv;

// The defaults suit the 8x8 sources in several tests: at scale 4 they come out as 32x32.
json start_args(const fs::path& input, const fs::path& output, const std::string& model = "x4plus",
                std::uint32_t scale = 4) {
  // Each inner list is a pair starting with a string, so the braces build a JSON object and not an
  // array.
  return {
      {"input", input.string()}, {"output", output.string()}, {"model", model}, {"scale", scale}};
}

struct ImageJob : test::UpscaleFixture {
  // The engine is served before each test body, so the first job of a test has a ZIP to download.
  // A test that needs a different ZIP calls serve_engine again before it starts its job.
  void SetUp() override { serve_engine(); }

  // "event phase percent" for every upscaling event since `from`.
  std::vector<std::string> trace(std::size_t from = 0) {
    std::vector<std::string> out;
    const auto events = h.events();
    for (std::size_t i = from; i < events.size(); ++i) {
      const auto& e = events[i];
      // Engine downloads are reported under a second event name. Keeping both names in one list
      // preserves their order relative to each other.
      if (e.event != "image-upscale-progress" && e.event != "upscale-progress") continue;
      auto p = json::parse(e.payload);
      // A whole number prints without decimals here, so 5.0 gives "prepare 5", which is the form
      // the expected lists use.
      out.push_back(e.event + " " + p["phase"].get<std::string>() + " " +
                    fmt::format("{}", p["percent"].get<double>()));
    }
    return out;
  }
  // The final image event of the job started after `from` events.
  json finish(std::size_t from = 0) { return final_event("image-upscale-progress", from); }
  // The image job's events in order, with runs of "upscale" folded into one.
  std::vector<std::string> image_phases(std::size_t from = 0) {
    std::vector<std::string> out;
    for (const auto& line : trace(from)) {
      if (line.rfind("image-upscale-progress ", 0) != 0) continue;
      // 23 is the length of "image-upscale-progress " with its space, so "image-upscale-progress
      // prepare 5" leaves "prepare 5".
      std::string step = line.substr(23);
      if (step.rfind("upscale ", 0) == 0) step = "upscale";
      // Only neighbours are compared: "upscale 10", "upscale 52.5" and "done 100" give "upscale",
      // "done 100", while a phase that came back later would show up again. Repeats of other steps
      // with the same percent are folded too.
      if (out.empty() || out.back() != step) out.push_back(step);
    }
    return out;
  }
  // The iterator throws when the runtime folder doesn't exist, so this is for use after a job has
  // got far enough to create it.
  bool job_folders_left() {
    for (const auto& e : fs::directory_iterator(runtime()))
      if (e.path().filename().string().rfind("image-job-", 0) == 0) return true;
    return false;
  }
};

// Three jobs run one after another in the same fixture. They share one engine install, so the
// download can be counted at the end, and each job must leave nothing behind for the next.
TEST_F(ImageJob, EnlargesIntoEachFormatAndCleansUp) {
  test::make_image(home / "in.jpg", 20, 14);
  test::make_image(home / "in.png", 18, 10);
  test::make_image(home / "in.bmp", 12, 8);
  struct Case {
    const char* input;
    const char* output;
    const char* model;
    std::uint32_t scale;
    const char* codec;
  };
  const Case cases[] = {
      {"in.jpg", "out/a.jpg", "x4plus", 4, "mjpeg"},
      {"in.png", "out/b.png", "animevideov3", 2, "png"},
      {"in.bmp", "out/c.webp", "animevideov3", 3, "webp"},
  };
  for (const auto& c : cases) {
    // Taken before the start, so that finish and image_phases look at this job's events and not at
    // the "done" of the job before it.
    const std::size_t from = h.events().size();
    ASSERT_EQ(error_of(h.invoke("start_image_upscale",
                                start_args(home / c.input, home / c.output, c.model, c.scale))),
              "")
        << c.output;
    const json last = finish(from);
    EXPECT_EQ(last["phase"], "done") << last.dump();
    EXPECT_EQ(last["percent"], 100);
    EXPECT_TRUE(last["error"].is_null());
    EXPECT_EQ(image_phases(from),
              (std::vector<std::string>{"prepare 1", "prepare 5", "upscale", "done 100"}))
        << c.output;
    // The height is called h_in because a binding named h would hide the fixture's h. The expected
    // size comes from the source itself: 20x14 at scale 4 must give 80x56, and 12x8 at scale 3
    // must give 36x24.
    const auto [w, h_in] = test::probe_size(home / c.input);
    EXPECT_EQ(test::probe_size(home / c.output),
              std::make_pair(w * static_cast<int>(c.scale), h_in * static_cast<int>(c.scale)));
    EXPECT_EQ(test::probe_codecs(home / c.output), c.codec);
    // The log sits beside the output while the engine runs and goes away on success. The failing
    // and canceled jobs below keep theirs.
    EXPECT_FALSE(fs::exists(fs::path(home / c.output).replace_extension(".upscale.log")));
    EXPECT_FALSE(job_folders_left());
    EXPECT_FALSE(h.states.upscale.running.load());
  }
  // Downloaded once, on the first job, reported between its first two image events.
  EXPECT_EQ(server.request_count("/engine.zip"), 1u);
  // Without an offset the trace spans all three jobs, and its head belongs to the first one, which
  // had to download.
  const auto all = trace();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0], "image-upscale-progress prepare 1");
  // Starts behind "prepare 1" and steps over the download lines, so k stays 1 if there were none
  // and otherwise ends on the first line after them.
  std::size_t k = 1;
  while (k < all.size() && all[k].rfind("upscale-progress download ", 0) == 0) ++k;
  EXPECT_GT(k, 1u);
  EXPECT_EQ(all[k], "image-upscale-progress prepare 5");
}

// The source is checked after the engine install: the ZIP is fetched even for a source that
// doesn't exist, and the job ends before "prepare 5". The second job finds the engine in place,
// hence one request for two jobs.
TEST_F(ImageJob, AMissingSourceIsReportedOnceTheToolsAreReady) {
  // A folder with an image's name exists and has an accepted extension, so a plain existence check
  // would let it through.
  fs::create_directories(home / "folder.png");
  for (const fs::path& input : {home / "missing.png", home / "folder.png"}) {
    const std::size_t from = h.events().size();
    ASSERT_EQ(error_of(h.invoke("start_image_upscale", start_args(input, home / "out.png"))), "");
    const json last = finish(from);
    EXPECT_EQ(last["error"], localized({"Source image not found", "拡大元の画像が見つかりません"}));
    EXPECT_EQ(image_phases(from), (std::vector<std::string>{"prepare 1", "error 0"}));
    EXPECT_FALSE(job_folders_left());
  }
  EXPECT_EQ(server.request_count("/engine.zip"), 1u);
}

TEST_F(ImageJob, AnEngineEndingWellWithoutAResultLeavesItsLog) {
  ScopedEnv knob("UPSCALE_STANDIN_MODE", "empty");
  test::make_image(home / "in.png", 8, 8);
  ASSERT_EQ(
      error_of(h.invoke("start_image_upscale", start_args(home / "in.png", home / "out.png"))), "");
  const json last = finish();
  EXPECT_EQ(last["error"], localized({"The AI upscaling result file is missing",
                                      "AI拡大の結果ファイルがありません"}));
  EXPECT_EQ(last["message"], last["error"]);
  EXPECT_EQ(last["percent"], 0);
  EXPECT_TRUE(fs::exists(home / "out.upscale.log"));
  EXPECT_FALSE(job_folders_left());
}

TEST_F(ImageJob, ACancelWhileTheEngineRunsKillsItAndEndsTheJob) {
  ScopedEnv knob("UPSCALE_STANDIN_MODE", "hang");
  // A GIF has to be converted first, so this job has a folder of its own that the cancel must also
  // remove.
  test::make_image(home / "in.gif", 8, 8);
  ASSERT_EQ(
      error_of(h.invoke("start_image_upscale", start_args(home / "in.gif", home / "out.png"))), "");
  // Both waits come before the cancel. The first shows that the process exists, the second that
  // its only output has reached the log. Without them the cancel could land before the engine
  // starts, and the log check at the end would depend on timing.
  ASSERT_TRUE(test::eventually([&] { return !test::child_processes_named(kEngineName).empty(); }));
  ASSERT_TRUE(
      test::eventually([&] { return test::read_file(home / "out.upscale.log") == "0.00%\n"; }));
  // A transcription is refused while the job runs.
  auto refused =
      h.invoke("start_transcript", {{"input", (home / "in.gif").string()}, {"language", "en"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), localized({"You can't transcribe while upscaling is running",
                                        "高画質化の実行中は文字起こしできません"}));
  EXPECT_TRUE(h.invoke("cancel_upscale"));
  const json last = finish();
  EXPECT_EQ(last["error"], localized({"Canceled", "キャンセルされました"}));
  // Checked without polling: the engine must already be gone when the final event has been seen.
  EXPECT_TRUE(test::child_processes_named(kEngineName).empty());
  EXPECT_FALSE(job_folders_left());
  EXPECT_TRUE(fs::exists(home / "out.upscale.log"));
  EXPECT_EQ(test::read_file(home / "out.upscale.log"), "0.00%\n");
  // A later start clears the cancel and runs.
  ScopedEnv normal("UPSCALE_STANDIN_MODE", std::nullopt);
  // A new offset, as the "Canceled" event of the first job is still in the list and finish must
  // not pick it up.
  const std::size_t from = h.events().size();
  ASSERT_EQ(
      error_of(h.invoke("start_image_upscale", start_args(home / "in.gif", home / "out.png"))), "");
  EXPECT_EQ(finish(from)["phase"], "done");
  EXPECT_EQ(test::probe_size(home / "out.png"), std::make_pair(32, 32));
}

TEST_F(ImageJob, AMissingModelFileEndsTheJobBeforeThePreparation) {
  // Replaces the ZIP served by SetUp. The argument names the file that the job then reports as not
  // found.
  serve_engine("realesrgan-x4plus.bin");
  test::make_image(home / "in.png", 8, 8);
  ASSERT_EQ(
      error_of(h.invoke("start_image_upscale", start_args(home / "in.png", home / "out.png"))), "");
  const json last = finish();
  EXPECT_EQ(last["error"],
            localized({"Model file not found: {}", "モデルファイルが見つかりません: {}"},
                      "realesrgan-x4plus.bin"));
  EXPECT_EQ(image_phases(), (std::vector<std::string>{"prepare 1", "error 0"}));
  EXPECT_FALSE(job_folders_left());
}

TEST_F(ImageJob, AFailingEngineEndsWithItsLastLines) {
  ScopedEnv knob("UPSCALE_STANDIN_MODE", "fail");
  test::make_image(home / "in.png", 8, 8);
  ASSERT_EQ(
      error_of(h.invoke("start_image_upscale", start_args(home / "in.png", home / "out.png"))), "");
  EXPECT_EQ(finish()["error"],
            localized({"External process failed: {}", "外部プロセスが失敗しました: {}"},
                      "vkCreateInstance failed -9 / invalid gpu device"));
}

// Names holding "%d": the source's and the data folder's.
struct PercentNames : ImageJob {
  // As a member this is set after the base class has created home and before SetUp runs, so the
  // data folder has its odd name before any engine is served or installed.
  ScopedEnv odd_data{"XDG_DATA_HOME", (home / "da%dta").string()};
};

TEST_F(PercentNames, ArePreparedAndUpscaled) {
  fs::create_directories(home / "in%d");
  test::make_image(home / "pic.bmp", 10, 6);
  // The picture is made under a plain name and then copied, so that it is the job, and not the
  // making of the test image, that has to cope with "%d". A BMP also sends both odd names through
  // the ffmpeg preparation.
  fs::copy_file(home / "pic.bmp", home / "in%d/pic%d.bmp");
  ASSERT_TRUE(h.invoke("start_image_upscale",
                       start_args(home / "in%d/pic%d.bmp", home / "out.png", "animevideov3", 2)));
  const json last = finish();
  EXPECT_EQ(last["phase"], "done") << last.dump();
  EXPECT_EQ(test::probe_size(home / "out.png"), std::make_pair(20, 12));
  EXPECT_NE(runtime().string().find("da%dta"), std::string::npos);
  EXPECT_FALSE(job_folders_left());
}

TEST_F(ImageJob, TheInvokeToolFollowsAJobToItsEnd) {
  test::make_image(home / "in.png", 12, 9);
  // The tool runs as a process of its own, so the data folder, the Vulkan loader and the engine's
  // address are handed over in its environment.
  const auto run = test::run_invoke_tool(
      {"--wait-event", "image-upscale-progress", "start_image_upscale",
       start_args(home / "in.png", home / "out.png").dump()},
      {"XDG_DATA_HOME=" + (home / "data").string(),
       std::string("MIRAVANE_TEST_VULKAN_LOADER=") + MIRAVANE_VULKAN_STANDIN_PATH,
       "MIRAVANE_TEST_UPSCALE_ENGINE_URL=" + server.url("/engine.zip")});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  std::vector<std::string> phases;
  for (const auto& line : run.lines()) {
    const std::string prefix = "EVENT image-upscale-progress ";
    if (line.rfind(prefix, 0) != 0) continue;
    auto p = json::parse(line.substr(prefix.size()));
    std::string step = p["phase"].get<std::string>();
    // The percent is left off for "upscale" alone, so its many events fold into one step as in
    // image_phases.
    if (step != "upscale") step += " " + fmt::format("{}", p["percent"].get<double>());
    if (phases.empty() || phases.back() != step) phases.push_back(step);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"prepare 1", "prepare 5", "upscale", "done 100"}))
      << run.out;
  EXPECT_EQ(test::probe_size(home / "out.png"), std::make_pair(48, 36));
}

}  // namespace
}  // namespace mv
