// The engine run's rules (format, log name, percent), the input preparation with Debian's
// ffmpeg, and one engine run with the stand-in.
#include "upscale/image_upscaler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/messages.h"
#include "ffmpeg/ffmpeg_tools.h"
#include "media_convert/media_fixtures.h"
#include "platform/managed_states.h"
#include "support/test_support.h"
#include "upscale/upscale_fixture.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(UpscaleOutputNames, FormatAndLogFollowTheOutputsName) {
  struct Case {
    const char* output;
    const char* format;
    const char* log;
  };
  // Case is ignored, and any extension other than those of JPEG and WebP gives "png". The log name
  // drops only the last extension, so "archive.tar.gz" keeps "archive.tar", and the leading dot of
  // ".hidden" doesn't start an extension. A path without a usable file name, or with a byte that
  // isn't valid UTF-8, falls back to "image".
  const Case cases[] = {
      {"/out/photo.JPEG", "jpg", "/out/photo.upscale.log"},
      {"/out/still.Jpg", "jpg", "/out/still.upscale.log"},
      {"/out/art.webp", "webp", "/out/art.upscale.log"},
      {"/out/scan.png", "png", "/out/scan.upscale.log"},
      {"/out/picture.tiff", "png", "/out/picture.upscale.log"},
      {"/out/noext", "png", "/out/noext.upscale.log"},
      {"/out/.hidden", "png", "/out/.hidden.upscale.log"},
      {"/out/archive.tar.gz", "png", "/out/archive.tar.upscale.log"},
      {"/out/..", "png", "/out/image.upscale.log"},
      {"/out/bad\xff.png", "png", "/out/image.upscale.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upscale_output_format(c.output), c.format) << c.output;
    EXPECT_EQ(upscale_log_path(c.output), c.log) << c.output;
  }
}

TEST(UpscalePercent, ComesFromTheLastNumberLineOfTheLog) {
  struct Case {
    const char* log;
    double percent;
  };
  // The engine's 0 to 100 is mapped onto 10 to 95 as 10 + 0.85 * value: 50 gives 52.5 and 42 gives
  // 45.7. The last usable line counts, so text after it changes nothing. Values outside 0 to 100,
  // "nan" and "inf" are skipped, and a log without any usable number gives 27.
  const Case cases[] = {
      {"12.5%\n50%\nsome text\n", 52.5},
      {"", 27},
      {"no numbers here\n", 27},
      {"30%\n150%\n", 35.5},  // 150 ignored, 30 stays
      {"100%\n", 95},
      {"0.00%\n", 10},
      {"42\n", 45.7},
      {"  7.5 %% \r\n", 16.375},
      {"-1%\nnan\ninf%\n", 27},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(upscale_percent(log_progress_value(c.log)), c.percent) << c.log;
  }
}

struct Preparation : ::testing::Test {
  // Declared first because the two members below are built from it, and members are initialized in
  // this order.
  TempDir dir;
  ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
  // Only a path: nothing creates the folder here, so a test can tell whether the preparation did.
  fs::path job = dir / "job";
};

TEST_F(Preparation, EngineFormatsPassUnchangedWithNoJobFolder) {
  // None of these files is created, so the choice rests on the extension alone, in any case, and
  // the input isn't opened.
  for (const char* name : {"photo.PNG", "shot.WebP", "a.jpeg", "b.JPG"}) {
    const std::string input = (dir / name).string();
    auto prepared = prepare_upscale_input(input, job.string());
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(*prepared, input);
  }
  EXPECT_FALSE(fs::exists(job));
}

TEST_F(Preparation, OtherImagesBecomeThePngOfTheirFirstFrame) {
  // The data folder's and the name's "%d" must not be read as frame numbers.
  const fs::path odd = dir / "da%dta";
  test::make_image(dir / "pic.bmp", 40, 30);
  // One second of animation holds several frames, while the result must be a single PNG.
  test::make_image(dir / "anim.gif", 24, 16, {"-t", "1"});
  test::make_image(odd / "plain.bmp", 20, 10);
  fs::copy_file(dir / "pic.bmp", odd / "pic%d.bmp");
  fs::copy_file(dir / "anim.gif", odd / "anim%d.gif");
  struct Case {
    fs::path input;
    fs::path job;
    std::pair<int, int> size;
  };
  // The first two cases share a job folder, so the second must replace the 40x30 input.png of the
  // first with its own 24x16 one. In the last case only the folder holds "%d", which tests the
  // output path apart from the source's name.
  const Case cases[] = {
      {dir / "pic.bmp", job, {40, 30}},
      {dir / "anim.gif", job, {24, 16}},
      {odd / "pic%d.bmp", odd / "image-job-1", {40, 30}},
      {odd / "anim%d.gif", odd / "image-job-2", {24, 16}},
      {odd / "plain.bmp", odd / "image-job-3", {20, 10}},
  };
  for (const auto& c : cases) {
    auto prepared = prepare_upscale_input(c.input.string(), c.job.string());
    ASSERT_TRUE(prepared) << c.input << ": " << prepared.error();
    EXPECT_EQ(*prepared, (c.job / "input.png").string());
    // Copied to a plain name first, to keep the "%d" of the job folder out of the path that is
    // probed.
    fs::copy_file(*prepared, dir / "probe.png", fs::copy_options::overwrite_existing);
    EXPECT_EQ(test::probe_size(dir / "probe.png"), c.size) << c.input;
  }
}

TEST_F(Preparation, FailuresCarryFfmpegsOwnText) {
  dir.write("notes.txt", "not an image");
  auto failed = prepare_upscale_input((dir / "notes.txt").string(), job.string());
  ASSERT_FALSE(failed);
  // Filling the placeholder with an empty text leaves just the fixed part, in whichever language
  // is active, so the checks don't depend on ffmpeg's wording.
  const std::string prefix =
      localized({"Image preparation failed: {}", "画像の前処理に失敗しました: {}"}, "");
  EXPECT_EQ(failed.error().rfind(prefix, 0), 0u) << failed.error();
  EXPECT_GT(failed.error().size(), prefix.size());

  // An ffmpeg that ends well without writing anything.
  auto tools = *ffmpeg_tools_folder();
  fs::create_directories(tools);
  // The temporary stream is closed at the end of this statement. Linux refuses to run a file that
  // is still open for writing, so a named stream kept alive here would make the start fail.
  std::ofstream(tools / "ffmpeg") << "#!/bin/sh\nexit 0\n";
  fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
  dir.write("pic.bmp", "whatever");
  auto empty = prepare_upscale_input((dir / "pic.bmp").string(), job.string());
  ASSERT_FALSE(empty);
  // The script prints nothing, so the message is the bare prefix. The error comes from the absent
  // PNG, as the exit code was 0.
  EXPECT_EQ(empty.error(), prefix);
}

// One engine run with the stand-in in an engine folder of the test's own.
struct EngineRun : test::UpscaleFixture {
  fs::path engine_folder = home / "engine";
  fs::path record = home / "record.txt";
  UpscaleJobState state;

  void SetUp() override {
    fs::create_directories(engine_folder / "models");
    fs::create_symlink(MIRAVANE_UPSCALE_STANDIN_PATH, engine_folder / "realesrgan-ncnn-vulkan");
    for (const char* name : UPSCALE_MODEL_FILES)
      std::ofstream(engine_folder / "models" / name) << name;
  }
  Status run(const std::string& input, const std::string& output,
             const char* model = "realesrgan-x4plus", std::uint32_t scale = 4) {
    // The order here is engine, output, model, scale, input. The source comes last although this
    // helper takes it first, and a swap of two strings would still compile.
    return run_image_upscaler(
        h.app, state,
        {(engine_folder / "realesrgan-ncnn-vulkan").string(), output, model, scale, input});
  }
};

TEST_F(EngineRun, GetsItsArgumentsInTheEnginesFolderAndWritesIntoANewFolder) {
  ScopedEnv knob("UPSCALE_STANDIN_RECORD", record.string());
  test::make_image(home / "in.png", 16, 12);
  // Neither folder exists yet, so the run has to create both. The upper-case extension shows that
  // the engine gets "jpg" after -f while the file keeps its own spelling.
  const fs::path output = home / "new/deeper/out.JPEG";
  auto ran = run((home / "in.png").string(), output.string());
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(test::probe_size(output), std::make_pair(64, 48));
  EXPECT_EQ(test::probe_codecs(output), "mjpeg");
  EXPECT_FALSE(fs::exists(home / "new/deeper/out.upscale.log"));
  // Written with the final output path. The recorded path after -o differs from run to run and is
  // swapped for this one before the comparison.
  const std::string expected = "cwd " + engine_folder.string() + "\n-i\n" +
                               (home / "in.png").string() + "\n-o\n" + output.string() +
                               "\n-n\nrealesrgan-x4plus\n-s\n4\n-t\n200\n-g\n0\n-f\njpg\n-m\n" +
                               (engine_folder / "models").string() + "\nend\n";
  // The engine writes a hidden file beside the output that keeps its extension, moved over it.
  std::string seen = test::read_file(record);
  const std::string temp_head = "\n-o\n" + (home / "new/deeper/.miravane-save-").string();
  const auto at = seen.find(temp_head);
  ASSERT_NE(at, std::string::npos) << seen;
  const auto end = seen.find('\n', at + temp_head.size());
  EXPECT_EQ(seen.substr(end - 5, 5), ".JPEG") << seen;
  // The 4 skips "\n-o\n", so exactly the hidden path up to its line end is replaced. Every other
  // argument, their order and the working folder are then compared as recorded.
  seen.replace(at + 4, end - at - 4, output.string());
  EXPECT_EQ(seen, expected);

  std::vector<double> percents;
  for (const auto& e : h.events()) {
    ASSERT_EQ(e.event, "image-upscale-progress");
    auto p = json::parse(e.payload);
    EXPECT_EQ(p["phase"], "upscale");
    // The run itself reports progress only. The closing event belongs to the job around it, so
    // none may appear here.
    EXPECT_EQ(p["done"], false);
    percents.push_back(p["percent"].get<double>());
  }
  ASSERT_FALSE(percents.empty());
  // The engine's 0 maps to 10 and its 100 to 95, and the value used before any number is 27, so
  // nothing may fall outside this range.
  for (double p : percents) EXPECT_TRUE(p >= 10 && p <= 95) << p;
}

TEST_F(EngineRun, AFailingEngineIsReportedWithItsLogAndTheLogStays) {
  test::make_image(home / "in.png", 8, 8);
  const fs::path output = home / "out.png";
  {
    ScopedEnv knob("UPSCALE_STANDIN_MODE", "fail");
    auto ran = run((home / "in.png").string(), output.string());
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(),
              localized({"External process failed: {}", "外部プロセスが失敗しました: {}"},
                        "vkCreateInstance failed -9 / invalid gpu device"));
    EXPECT_TRUE(fs::exists(home / "out.upscale.log"));
  }
  // The models folder lacks the pair the engine asks for.
  fs::remove(engine_folder / "models/realesr-animevideov3-x3.bin");
  // This model has one pair of files per scale, so scale 3 asks for the "-x3" pair. The .param
  // file is still there and is checked first, which is why the error names the .bin file.
  auto ran = run((home / "in.png").string(), output.string(), "realesr-animevideov3", 3);
  ASSERT_FALSE(ran);
  EXPECT_NE(ran.error().find("realesr-animevideov3-x3.bin failed"), std::string::npos)
      << ran.error();
}

}  // namespace
}  // namespace mv
