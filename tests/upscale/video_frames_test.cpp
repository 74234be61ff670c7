// The video steps one by one: the frame-rate probe, the extraction, the engine over the frames
// and the join, with Debian's ffmpeg, the engine stand-in and small stand-in ffmpeg scripts.
#include "upscale/video_frames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/messages.h"
#include "ffmpeg/ffmpeg_tools.h"
#include "media_convert/media_fixtures.h"
#include "platform/managed_states.h"
#include "support/child_processes.h"
#include "upscale/child_supervision.h"
#include "upscale/upscale_fixture.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::kEngineName;
using test::ScopedEnv;

// The error that both the extraction and the engine step return after a cancel.
std::string canceled() {
  return localized({"Canceled", "キャンセルされました"});
}

// A test data folder of its own, so that ffmpeg can be replaced by a script.
struct VideoSteps : test::UpscaleFixture {
  // The steps take their state as an argument, so these tests use one of their own and cancel
  // through it, not through the Harness's.
  UpscaleJobState state;

  // Puts an sh script where the app looks for its own ffmpeg first.
  void fake_ffmpeg(const std::string& body) {
    const fs::path tools = *ffmpeg_tools_folder();
    fs::create_directories(tools);
    // The temporary stream closes at the end of the statement. A script still open for writing
    // could not be started.
    std::ofstream(tools / "ffmpeg") << "#!/bin/sh\n" << body << "\n";
    // A newly created file has no execute permission, so it is added here.
    fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
  }
  // Every upscale-progress event as "phase percent message".
  std::vector<std::string> steps() {
    // Also checks that no step reports an end or an error through its events; the steps return
    // their failures instead. An entry looks like "upscale 47.5 Upscaling… (10/40)".
    std::vector<std::string> out;
    for (const auto& e : h.events()) {
      if (e.event != "upscale-progress") continue;
      auto p = json::parse(e.payload);
      EXPECT_EQ(p["done"], false) << e.payload;
      EXPECT_TRUE(p["error"].is_null()) << e.payload;
      out.push_back(p["phase"].get<std::string>() + " " +
                    fmt::format("{}", p["percent"].get<double>()) + " " +
                    p["message"].get<std::string>());
    }
    return out;
  }
  // Makes a 64x48 H.264 test clip. The rate is text so that a fraction such as 30000/1001 can be
  // passed on unchanged.
  fs::path clip(const std::string& name, const std::string& rate, double seconds,
                bool sound = false) {
    const fs::path out = home / name;
    std::vector<std::string> args{
        "-f", "lavfi", "-i", fmt::format("testsrc=size=64x48:rate={}:duration={}", rate, seconds)};
    if (sound) {
      // The tone is a second input and has to come before the output options, because ffmpeg
      // applies options to the next file named.
      args.insert(args.end(),
                  {"-f", "lavfi", "-i", fmt::format("sine=frequency=440:duration={}", seconds),
                   "-c:a", "aac"});
    }
    args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", out.string()});
    EXPECT_TRUE(test::make_media(args));
    return out;
  }
};

TEST_F(VideoSteps, FrameRateComesFromTheFirstQualifyingFpsPiece) {
  clip("pal.mp4", "25", 0.4);
  clip("ntsc.mp4", "30000/1001", 0.4);
  ASSERT_TRUE(
      test::make_media({"-f", "lavfi", "-i", "sine=duration=0.3", (home / "tone.wav").string()}));
  struct Case {
    const char* source;
    double fps;
  };
  // 30000/1001 is about 29.97003, yet 29.97 is expected, since the probe reads the rounded figure
  // that ffmpeg prints. Without a video line or a file, the answer is 30.
  const Case real[] = {{"pal.mp4", 25}, {"ntsc.mp4", 29.97}, {"tone.wav", 30}, {"missing.mp4", 30}};
  for (const auto& c : real) {
    EXPECT_DOUBLE_EQ(probe_video_fps((home / c.source).string()), c.fps) << c.source;
  }

  // Stand-ins printing a description as ffmpeg does, to standard error, ending with status 1.
  struct Printed {
    const char* name;
    const char* description;
    double fps;
  };
  // The cover picture's line has no fps piece, so the search must go on to the next video line and
  // find 25. In the second case 0, inf and 1k are passed over before 24 is taken. An audio line
  // does not count, which leaves the default of 30.
  const Printed printed[] = {
      {"cover picture first",
       "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'file:/x/song.m4a':\n"
       "  Stream #0:0: Video: png, rgb24(pc), 32x32 [SAR 1:1 DAR 1:1], 90k tbr, 90k tbn "
       "(attached pic)\r\n"
       "  Stream #0:1[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), "
       "64x48, 12 kb/s, 25 fps, 25 tbr, 12800 tbn (default)\n",
       25},
      {"pieces that are no rate",
       "  Stream #0:0: Video: h264, 0 fps, inf fps, 1k fps, 24 fps, 24 tbr\n", 24},
      {"an fps piece outside a video line", "  Stream #0:0: Audio: aac, 44100 Hz, 25 fps\n", 30},
  };
  for (const auto& c : printed) {
    // The quoted END keeps the shell from expanding anything in the description. Each description
    // ends with a newline, so the closing END stands on a line of its own.
    fake_ffmpeg(std::string("cat >&2 <<'END'\n") + c.description + "END\nexit 1");
    EXPECT_DOUBLE_EQ(probe_video_fps((home / "pal.mp4").string()), c.fps) << c.name;
  }
  // An ffmpeg that can't be started.
  fake_ffmpeg("exit 0");
  // Without execute permission the start fails. The clip runs at 25, so an answer of 30 shows the
  // default and not a real reading.
  fs::permissions(*ffmpeg_tools_folder() / "ffmpeg", fs::perms::owner_read);
  EXPECT_DOUBLE_EQ(probe_video_fps((home / "pal.mp4").string()), 30);
}

TEST(VideoStepProgress, PercentsAndTextsInBothLanguages) {
  struct Case {
    UpscaleProgressPayload payload;
    const char* phase;
    double percent;
    const char* message;
  };
  // Extraction gives 5 plus the number of frames, held at 35: 12 frames give 17, and both 30 and
  // 31 give 35. Upscaling gives 35 + 50 × done / total, so 10 of 40 is 47.5 and 50 of 40 is 97.5,
  // with no cap. A total of 0 stays at 35 instead of dividing. Joining passes its percent through.
  const Case cases[] = {
      {extraction_progress(0, true), "extract", 5, "Extracting frames… (0)"},
      {extraction_progress(12, true), "extract", 17, "Extracting frames… (12)"},
      {extraction_progress(30, true), "extract", 35, "Extracting frames… (30)"},
      {extraction_progress(31, true), "extract", 35, "Extracting frames… (31)"},
      {extraction_progress(0, false), "extract", 5, "フレームを抽出しています… (0)"},
      {frame_upscale_progress(0, 40, true), "upscale", 35, "Upscaling… (0/40)"},
      {frame_upscale_progress(10, 40, true), "upscale", 47.5, "Upscaling… (10/40)"},
      {frame_upscale_progress(40, 40, true), "upscale", 85, "Upscaling… (40/40)"},
      {frame_upscale_progress(50, 40, true), "upscale", 97.5, "Upscaling… (50/40)"},
      {frame_upscale_progress(7, 0, true), "upscale", 35, "Upscaling… (7/0)"},
      {frame_upscale_progress(10, 40, false), "upscale", 47.5, "超解像処理中… (10/40)"},
      {join_progress(90, true), "mux", 90, "Joining video…"},
      {join_progress(95, false), "mux", 95, "動画を結合しています…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.payload.phase, c.phase) << c.message;
    EXPECT_DOUBLE_EQ(c.payload.percent, c.percent) << c.message;
    EXPECT_EQ(c.payload.message, c.message);
    EXPECT_FALSE(c.payload.done);
    EXPECT_FALSE(c.payload.error);
  }
}

// ffmpeg reads a percent sign in an image path as part of the number pattern, so those in the
// folder are doubled while the final %08d stays as it is. A relative folder is made absolute from
// the current directory.
TEST(FramePattern, DoublesThePercentSignsOfTheFolderOnly) {
  EXPECT_EQ(frame_pattern("/data/a%d/job-1/extract"), "/data/a%%d/job-1/extract/%08d.jpg");
  EXPECT_EQ(frame_pattern("/plain/upscaled"), "/plain/upscaled/%08d.jpg");
  EXPECT_EQ(frame_pattern("relative"), (fs::current_path() / "relative/%08d.jpg").string());
}

TEST_F(VideoSteps, ExtractionWritesEveryFrameAndStopsItsPercentAt35) {
  // 40 frames a second for one second gives 40 frames. Uncapped, the percent would reach 45, so
  // the limit of 35 really is put to the test.
  const fs::path source = clip("forty.mp4", "40", 1);
  // This folder does not exist yet, so the step has to create it. The %d in its name checks that
  // the path is escaped.
  const fs::path folder = home / "a%d/job/extract";
  auto frames = extract_video_frames(h.app, state, source.string(), folder.string());
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(*frames, 40u);
  EXPECT_TRUE(fs::is_regular_file(folder / "00000001.jpg"));
  EXPECT_TRUE(fs::is_regular_file(folder / "00000040.jpg"));
  fs::copy_file(folder / "00000040.jpg", home / "last.jpg");  // ffprobe would read "%d"
  EXPECT_EQ(test::probe_size(home / "last.jpg"), std::make_pair(64, 48));
  EXPECT_TRUE(fs::is_regular_file(folder / "extract.log"));
  const auto seen = steps();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), localized({"extract 5 Extracting frames… (0)",
                                     "extract 5 フレームを抽出しています… (0)"}));
  for (const auto& step : seen) {
    // Skips the eight characters of "extract "; the number ends at the next space.
    const double percent = std::stod(step.substr(8));
    EXPECT_TRUE(step.rfind("extract ", 0) == 0 && percent >= 5 && percent <= 35) << step;
  }
}

TEST_F(VideoSteps, ExtractionFailuresCarryTheirCause) {
  // A missing source: ffmpeg's own line.
  auto missing =
      extract_video_frames(h.app, state, (home / "gone.mp4").string(), (home / "x1").string());
  ASSERT_FALSE(missing);
  // An empty argument leaves the fixed beginning of the message, and the cause is looked for
  // separately.
  const std::string prefix =
      localized({"External process failed: {}", "外部プロセスが失敗しました: {}"}, "");
  EXPECT_EQ(missing.error().rfind(prefix, 0), 0u) << missing.error();
  EXPECT_NE(missing.error().find("gone.mp4: No such file or directory"), std::string::npos)
      << missing.error();

  // An ffmpeg that ends well without writing a frame.
  fake_ffmpeg("exit 0");
  auto none =
      extract_video_frames(h.app, state, (home / "gone.mp4").string(), (home / "x2").string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), localized({"Couldn't extract frames", "フレームを抽出できませんでした"}));
}

// A stand-in ffmpeg writes two frames, notes its process id and waits; the cancel kills and
// reaps it, and the frames stay for the job to remove.
TEST_F(VideoSteps, ACancelDuringExtractionKillsFfmpegAndKeepsTheFrames) {
  const fs::path pid_file = home / "ffmpeg.pid";
  // The empty loop leaves the last argument, the output pattern, in `last`, and its folder
  // receives the frames. The pid is written after both frames, so a filled pid file means they
  // exist. exec keeps the same pid for the sleep.
  fake_ffmpeg(
      "for last; do :; done\nd=$(dirname \"$last\")\necho x > \"$d/00000001.jpg\"\n"
      "echo x > \"$d/00000002.jpg\"\necho $$ > " +
      pid_file.string() + "\nexec sleep 600");
  const fs::path folder = home / "extract";
  // The extraction blocks this thread, so the cancel has to come from another one, once ffmpeg is
  // known to be running.
  auto canceling = std::async(std::launch::async, [&] {
    EXPECT_TRUE(test::eventually([&] { return !test::read_file(pid_file).empty(); }));
    cancel_upscale(state);
  });
  auto result = extract_video_frames(h.app, state, (home / "any.mp4").string(), folder.string());
  canceling.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), canceled());
  const pid_t pid = std::stoi(test::read_file(pid_file));
  EXPECT_FALSE(test::process_running(pid));
  EXPECT_TRUE(test::child_processes_named("sleep").empty());
  // The step's log is not counted, as the count covers .jpg files.
  EXPECT_EQ(count_jpg_files(folder.string()), 2u);
}

// The engine stand-in in an engine folder of the test's own, over frames made by ffmpeg.
struct EngineOverFrames : VideoSteps {
  fs::path engine_folder = home / "engine";
  fs::path extract = home / "job/extract";
  fs::path upscaled = home / "job/upscaled";

  void SetUp() override {
    fs::create_directories(engine_folder / "models");
    fs::create_symlink(MIRAVANE_UPSCALE_STANDIN_PATH, engine_folder / "realesrgan-ncnn-vulkan");
    for (const char* name : UPSCALE_MODEL_FILES)
      std::ofstream(engine_folder / "models" / name) << name;
    fs::create_directories(extract);
    // Four frames a second for one second gives the 4 frames that run() expects by default.
    ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=16x12:rate=4:duration=1",
                                  (extract / "%08d.jpg").string()}));
    // Extraction leaves its log beside the frames, so the engine step must cope with a file there
    // that is no image.
    std::ofstream(extract / "extract.log") << "";
  }
  // Runs the step at scale 3, so the 16x12 frames must come out as 48x36. The `upscaled` folder is
  // not made in SetUp; the step has to create it. A test that changes the number of frames passes
  // its own total.
  Status run(std::uint64_t total = 4) {
    return upscale_video_frames(
        h.app, state,
        {(engine_folder / "realesrgan-ncnn-vulkan").string(), "realesr-animevideov3",
         extract.string(), upscaled.string(), total, 3});
  }
  std::vector<double> percents() {
    std::vector<double> out;
    for (const auto& e : h.events()) out.push_back(json::parse(e.payload)["percent"].get<double>());
    return out;
  }
};

TEST_F(EngineOverFrames, EnlargesEveryFrameUnderItsOwnName) {
  ScopedEnv knob("UPSCALE_STANDIN_RECORD", (home / "record.txt").string());
  auto ran = run();
  ASSERT_TRUE(ran) << ran.error();
  for (const char* name : {"00000001.jpg", "00000004.jpg"}) {
    EXPECT_EQ(test::probe_size(upscaled / name), std::make_pair(48, 36)) << name;
  }
  EXPECT_EQ(count_jpg_files(upscaled.string()), 4u);
  EXPECT_TRUE(fs::is_regular_file(upscaled / "upscale.log"));
  EXPECT_EQ(test::read_file(home / "record.txt"),
            "cwd " + engine_folder.string() + "\n-i\n" + extract.string() + "\n-o\n" +
                upscaled.string() +
                "\n-n\nrealesr-animevideov3\n-s\n3\n-t\n200\n-g\n0\n-f\njpg\n-m\n" +
                (engine_folder / "models").string() + "\nend\n");
  const auto seen = steps();
  ASSERT_FALSE(seen.empty());
  // The first event comes before any image is done, so it reads 0 of 4.
  EXPECT_EQ(seen.front(),
            localized({"upscale 35 Upscaling… (0/4)", "upscale 35 超解像処理中… (0/4)"}));
}

// More images than frames carry the percent past 85: it has no cap.
TEST_F(EngineOverFrames, ExtraImagesTakeThePercentPast85) {
  ScopedEnv knob("UPSCALE_STANDIN_EXTRA", "2");
  // Two of the four frames go, which leaves 2 to match the total passed to run().
  fs::remove(extract / "00000004.jpg");
  fs::remove(extract / "00000003.jpg");
  auto ran = run(2);
  ASSERT_TRUE(ran) << ran.error();
  const auto seen = percents();
  ASSERT_FALSE(seen.empty());
  // Four images against a total of 2 give 35 + 50 × 4 / 2 = 135.
  EXPECT_DOUBLE_EQ(seen.back(), 135);  // 2 frames and 2 extra images against a total of 2
}

TEST_F(EngineOverFrames, EmptyResultFailureAndCancel) {
  {
    ScopedEnv knob("UPSCALE_STANDIN_MODE", "empty");
    // An engine that leaves no images gets an error of its own, different from the one for a
    // failed process below.
    EXPECT_EQ(run().error(), localized({"The upscaling result is empty", "超解像結果が空です"}));
  }
  {
    ScopedEnv knob("UPSCALE_STANDIN_MODE", "fail");
    EXPECT_EQ(run().error(),
              localized({"External process failed: {}", "外部プロセスが失敗しました: {}"},
                        "vkCreateInstance failed -9 / invalid gpu device"));
  }
  ScopedEnv knob("UPSCALE_STANDIN_MODE", "hang");
  // The cancel waits until the engine shows up as a child process, so it hits a running engine and
  // not a step that has yet to start.
  auto canceling = std::async(std::launch::async, [&] {
    EXPECT_TRUE(
        test::eventually([&] { return !test::child_processes_named(kEngineName).empty(); }));
    cancel_upscale(state);
  });
  EXPECT_EQ(run().error(), canceled());
  canceling.get();
  EXPECT_TRUE(test::child_processes_named(kEngineName).empty());
}

TEST_F(VideoSteps, JoinHandsFfmpegTheRateWithThreeDecimals) {
  const fs::path record = home / "args.txt";
  // The script appends one argument per line and then "end", so both runs land in one record. It
  // exits with 0 but writes no video, which is why each join must fail on the missing output.
  fake_ffmpeg("for a; do echo \"$a\"; done >> " + record.string() + "\necho end >> " +
              record.string());
  const fs::path folder = home / "da%ta/job/upscaled";
  fs::create_directories(folder);
  const std::string source = (home / "in.mp4").string(), output = (home / "out.mp4").string();
  for (double fps : {23.98, 30.0}) {
    auto joined = join_upscaled_frames(h.app, state, source, folder.string(), output, fps);
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error(),
              localized({"Couldn't create the output file", "出力ファイルを作成できませんでした"}));
  }
  std::string expected;
  // 23.98 must become 23.980 and 30 must become 30.000.
  for (const char* rate : {"23.980", "30.000"}) {
    // The rate stands before the first input, so it applies to the frames. The picture is taken
    // from the frames and the sound from the source, where the question mark lets a source without
    // sound pass. The "file:" prefix keeps ffmpeg from reading a colon in a path as a protocol.
    for (const std::string& a :
         {std::string("-hide_banner"), std::string("-loglevel"),
          std::string("error"),        std::string("-y"),
          std::string("-framerate"),   std::string(rate),
          std::string("-i"),           (home / "da%%ta/job/upscaled/%08d.jpg").string(),
          std::string("-i"),           "file:" + source,
          std::string("-map"),         std::string("0:v:0"),
          std::string("-map"),         std::string("1:a?"),
          std::string("-c:v"),         std::string("libx264"),
          std::string("-pix_fmt"),     std::string("yuv420p"),
          std::string("-crf"),         std::string("18"),
          std::string("-c:a"),         std::string("copy"),
          std::string("-shortest"),    "file:" + (home / ".miravane-save-").string()}) {
      expected += a + "\n";
    }
    expected += "end\n";
  }
  // The output is written under a hidden name beside it that keeps its extension.
  const std::string temp_prefix = "file:" + (home / ".miravane-save-").string();
  std::string seen_args;
  std::istringstream lines(test::read_file(record));
  for (std::string line; std::getline(lines, line);) {
    // The middle of the temporary name varies, so such a line is cut down to its prefix before
    // comparing. The length check asks for at least one character between the prefix and ".mp4".
    if (line.rfind(temp_prefix, 0) == 0 && line.size() > temp_prefix.size() + 4 &&
        line.compare(line.size() - 4, 4, ".mp4") == 0) {
      line = temp_prefix;
    }
    seen_args += line + "\n";
  }
  EXPECT_EQ(seen_args, expected);
  // A failed join must not leave anything under the final name.
  EXPECT_FALSE(fs::exists(output));
  const auto seen = steps();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), localized({"mux 90 Joining video…", "mux 90 動画を結合しています…"}));
  EXPECT_TRUE(fs::is_regular_file(folder / "mux.log"));
}

TEST_F(VideoSteps, JoinTakesTheSoundWhenThereIsSomeAndReplacesTheOutput) {
  const fs::path frames = home / "upscaled";
  fs::create_directories(frames);
  // Five frames at 5 a second match both the rate given to the join and the one-second clips.
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=32x24:rate=5:duration=1",
                                (frames / "%08d.jpg").string()}));
  const fs::path loud = clip("loud.mp4", "5", 1, true);
  const fs::path silent = clip("silent.mp4", "5", 1);
  const fs::path output = home / "big.mp4";
  // An existing file at the output path must be replaced, not cause a refusal.
  std::ofstream(output) << "old contents";
  struct Case {
    fs::path source;
    const char* codecs;
  };
  // The silent source comes second on purpose: if the first result were left in place, its aac
  // track would still be there.
  for (const Case& c : {Case{loud, "h264,aac"}, Case{silent, "h264"}}) {
    auto joined =
        join_upscaled_frames(h.app, state, c.source.string(), frames.string(), output.string(), 5);
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_EQ(test::probe_codecs(output), c.codecs) << c.source;
    EXPECT_EQ(test::probe_size(output), std::make_pair(32, 24));
  }
}

}  // namespace
}  // namespace mv
