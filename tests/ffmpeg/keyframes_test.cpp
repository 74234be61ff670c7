/*
 * Checks how keyframe times are read out of ffprobe and ffmpeg text, and how a range of a video is
 * copied into a new file without re-encoding. The parser and sorting tests feed fixed text or
 * lists to plain functions. The MediaTools tests run real or scripted programs on files in a
 * temporary folder, going through the command dispatcher, the library functions or, for the full
 * disk, a separate process. They share that folder, an environment override that points the
 * managed ffmpeg location into it, and the dispatcher harness. Source clips are made before a test
 * narrows PATH.
 */
#include "ffmpeg/keyframes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/messages.h"
#include "support/media_fixture.h"
#include "support/small_disk.h"
#include "support/test_support.h"

namespace mv::test {
namespace {

namespace fs = std::filesystem;
using Times = std::vector<double>;

// One row of the parser table. The function pointer lets a single test body drive the packet,
// frame and showinfo parsers, which share one signature.
struct ParseCase {
  const char* name;
  Times (*parse)(std::string_view);
  const char* text;
  Times expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. Without it a failing case would be shown as raw bytes instead of its name.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class Parsers : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parsers, ReadTheToolOutput) {
  const auto& c = GetParam();
  auto got = c.parse(c.text);
  EXPECT_EQ(got, c.expected);
  // -0.0 compares equal to 0.0, so the comparison above can't notice a negative zero. The
  // PacketNegativeZero row depends on this sign check.
  for (double t : got) EXPECT_FALSE(std::signbit(t));
}

// Packet lines hold a time and flags and count when the flags start with K, so a bare 3.5 gives
// nothing. Frame lines hold a key flag and a time in either order: 1,2.500000 and 2.500000,1 both
// give 2.5, while 1,0 gives nothing. Showinfo lines give the number after their first pts_time:
// marker. Times that are negative, not finite or too large for a double, like 1e400, are dropped,
// and so are incomplete or hexadecimal numbers. Input order and duplicates survive parsing,
// because sorting is a separate step.
INSTANTIATE_TEST_SUITE_P(
    Cases, Parsers,
    ::testing::Values(
        ParseCase{"PacketKeyOnly", parse_packet_keyframes,
                  "0.000000,K__\n0.040000,___\n 1.000000 , K_ \n2.000000,K_,extra\n",
                  Times{0, 1, 2}},
        ParseCase{"PacketSkipsBadTimes", parse_packet_keyframes,
                  "N/A,K_\n,K_\n-1.000000,K_\nabc,K_\ninf,K_\nnan,K_\n1e400,K_\n3.5\n\n", Times{}},
        ParseCase{"PacketNegativeZero", parse_packet_keyframes, "-0.000000,K_\n", Times{0}},
        ParseCase{"PacketNumberForms", parse_packet_keyframes,
                  "5.,K\n.25,K\n+2,K\n1e1,K\n1.5E-1,K\n.,K\n1e,K\n0x10,K\n",
                  Times{5, 0.25, 2, 10, 0.15}},
        ParseCase{"PacketDecodeOrderKept", parse_packet_keyframes, "2.0,K\n1.0,K\n", Times{2, 1}},
        ParseCase{"FrameEitherOrder", parse_frame_keyframes, "1,2.500000\n2.500000,1\n",
                  Times{2.5, 2.5}},
        ParseCase{"FrameNotKey", parse_frame_keyframes, "2.500000,0\n1,0\n0,1.5\n1\n\n", Times{}},
        ParseCase{"FrameTrailingFields", parse_frame_keyframes, "1,3.0,side\n", Times{3}},
        ParseCase{"ShowinfoBlankAfter", parse_showinfo_keyframes,
                  "[Parsed_showinfo_0 @ 0x1] n:   0 pts:      0 pts_time:12.345 duration:1\n",
                  Times{12.345}},
        ParseCase{"ShowinfoSpaceAndComma", parse_showinfo_keyframes,
                  "x pts_time: 3.5, y\nx pts_time:   \nno marker 4.0\n", Times{3.5}},
        ParseCase{"ShowinfoFirstMarkerOnly", parse_showinfo_keyframes,
                  "pts_time:1 pts_time:2\npts_time:-3\npts_time:[7.25]\n", Times{1, 7.25}}),
    [](const auto& info) { return std::string(info.param.name); });

// A time is dropped when it lies less than 0.5 ms after the last kept time, not after its direct
// neighbour. In 0, 0.0004, 0.0008 the second goes and the third stays, being 0.8 ms from 0 though
// only 0.4 ms from the dropped one. A gap of exactly 0.0005 is kept, and unsorted input is put in
// order first.
TEST(SortDedupTimes, KeepsTimesHalfAMillisecondApart) {
  struct Case {
    Times in, out;
  } cases[] = {
      {{1.0, 1.0004, 1.0009}, {1.0, 1.0009}},
      {{0, 0.0005}, {0, 0.0005}},
      {{0, 0.0004, 0.0008}, {0, 0.0008}},
      {{3, 1, 2, 1}, {1, 2, 3}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sort_dedup_times(c.in), c.out);
}

// Runs with ffmpeg and ffprobe reachable only as each test arranges.
class MediaTools : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "bin");
    env = std::make_unique<ScopedEnv>(EnvList{{"XDG_DATA_HOME", (dir / "data").string()}});
  }
  fs::path tools() const { return dir / "data" / "com.quobrel.tarnelo" / "ffmpeg"; }
  // PATH with only the named Debian programs.
  std::unique_ptr<ScopedEnv> only_programs(const std::vector<std::string>& names) {
    // The links are the whole content of the new PATH. create_symlink throws if the link already
    // exists, so a test can name a given program only once.
    for (const auto& n : names) fs::create_symlink("/usr/bin/" + n, dir / "bin" / n);
    // The caller has to hold the returned object for as long as the narrowed PATH is needed.
    return std::make_unique<ScopedEnv>(EnvList{{"PATH", (dir / "bin").string()}});
  }
  // A managed ffmpeg that records its arguments and then behaves as the script says.
  fs::path fake_ffmpeg(const std::string& then) {
    const auto log = dir / "args.txt";
    // The -version probe exits before the logging loop, so the log holds only the arguments of
    // real runs, one per line. Lines are appended, so a second run in the same test adds to the
    // first.
    dir.write("data/com.quobrel.tarnelo/ffmpeg/ffmpeg",
              "#!/bin/sh\nif [ \"$1\" = -version ]; then exit 0; fi\nfor a in \"$@\"; do echo "
              "\"$a\" >> '" +
                  log.string() + "'; done\n" + then + "\n",
              true);
    return log;
  }
  fs::path clip() {
    const auto path = dir / "clip.mp4";
    if (!fs::exists(path)) {
      // Four seconds at 25 frames per second with a fixed group of 25 frames and no scene-cut
      // keyframes put the keyframes at frames 0, 25, 50 and 75, which are exactly 0, 1, 2 and 3
      // seconds. Changing any of these options changes the times the tests expect.
      EXPECT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25:duration=4", "-c:v",
                              "libx264", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0",
                              "-pix_fmt", "yuv420p", path.string()}));
    }
    return path;
  }

  // Members are destroyed in reverse order, so the folder outlives the environment override that
  // names it and the harness that works in it.
  TempDir dir;
  std::unique_ptr<ScopedEnv> env;
  Harness h;
};

// A message is an English and Japanese pair. Tests compare against localized(), so the expected
// text follows the language of the run.
const Msg kVideoNotFound{"Video file not found", "動画ファイルが見つかりません"};

TEST_F(MediaTools, KeyframesOfAKnownGop) {
  auto times = Harness::json_of(h.invoke("get_keyframes", {{"path", clip().string()}}));
  EXPECT_EQ(times, json::parse("[0.0,1.0,2.0,3.0]"));
}

TEST_F(MediaTools, KeyframesWithoutFfprobeUseShowinfo) {
  const auto video = clip();
  // With no ffprobe on PATH and no managed copy in the temporary data folder, the times have to
  // come from ffmpeg alone, and they must match what the ffprobe route gives for the same clip.
  auto path = only_programs({"ffmpeg"});
  auto got = find_keyframes(video.string());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, (Times{0, 1, 2, 3}));
}

TEST_F(MediaTools, KeyframesWithoutAnyToolSayFfmpegNotFound) {
  const auto video = clip();
  auto path = only_programs({});
  auto got = h.invoke("get_keyframes", {{"path", video.string()}});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), localized({"ffmpeg not found", "ffmpeg が見つかりません"}));
}

TEST_F(MediaTools, KeyframesOfAFileWithoutVideoQuoteFfmpegsLastLines) {
  const auto text = dir.write("notes.mp4", "this is not a video\n");
  auto path = only_programs({"ffmpeg"});
  auto got = find_keyframes(text.string());
  ASSERT_FALSE(got.ok());
  // Filling the placeholder with an empty string leaves just the fixed part of the message, which
  // can then be matched as a prefix whatever ffmpeg prints after it.
  const std::string prefix =
      localized({"Couldn't read keyframes: {}", "キーフレームを取得できませんでした: {}"}, "");
  // rfind with position 0 can match only at the very start, so this is a starts-with test.
  EXPECT_EQ(got.error().rfind(prefix, 0), 0u) << got.error();
  EXPECT_NE(got.error().find("notes.mp4"), std::string::npos) << got.error();
}

TEST_F(MediaTools, KeyframesNeedAnExistingFile) {
  const auto video = clip();
  fs::create_symlink(dir / "gone.mp4", dir / "dangling.mp4");
  fs::create_symlink(video, dir / "link.mp4");
  // A folder, a missing name and a link to nothing all get the same message. The link to a real
  // file below is followed and works like the file itself.
  for (const auto& p : {dir.path(), dir / "missing.mp4", dir / "dangling.mp4"}) {
    auto got = h.invoke("get_keyframes", {{"path", p.string()}});
    ASSERT_FALSE(got.ok()) << p;
    EXPECT_EQ(got.error(), localized(kVideoNotFound));
  }
  EXPECT_EQ(Harness::json_of(h.invoke("get_keyframes", {{"path", (dir / "link.mp4").string()}})),
            json::parse("[0.0,1.0,2.0,3.0]"));
}

TEST_F(MediaTools, TrimCopiesTheRange) {
  const auto video = clip();
  const auto out = dir / "part.mp4";
  // The output already exists, so the trim also has to replace an old file.
  std::ofstream(out) << "old contents";
  auto r =
      h.invoke("trim_video",
               {{"input", video.string()}, {"output", out.string()}, {"start", 1.0}, {"end", 3.0}});
  ASSERT_TRUE(r.ok()) << r.error();
  auto probe = platform::run_captured({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                       "format=duration", "-of", "csv=p=0", out.string()});
  ASSERT_TRUE(probe.ok());
  const double duration = std::stod(probe->out);
  // The range is 2 seconds long and starts on a keyframe. A copied stream is cut at packet
  // boundaries, so the length is checked within half a second rather than exactly.
  EXPECT_GT(duration, 1.5);
  EXPECT_LT(duration, 2.5);
}

// Out of room midway, a trim leaves the file it was to replace as it was and nothing beside it.
TEST_F(MediaTools, ATrimOnAFullDiskKeepsTheOldFile) {
  // 2 << 20 is 2097152 bytes, or 2 MiB.
  const auto disk = SmallDisk::mount(2 << 20);
  if (!disk) GTEST_SKIP() << "needs root to mount a small disk";
  // Noise, so the trimmed range can't fit in what is left.
  const auto video = dir / "noise.mp4";
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-vf",
                          "noise=alls=100:allf=t", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                          video.string()}));
  const auto out = *disk / "cut.mp4";
  std::ofstream(out) << "the cut made yesterday";
  // The old file is written before the space is taken up, so that only the trim runs short, with
  // 16 KiB left.
  ASSERT_TRUE(disk->leave_free(16 * 1024));
  const auto run = run_invoke_tool(
      {"trim_video",
       json{{"input", video.string()}, {"output", out.string()}, {"start", 0}, {"end", 2}}.dump()});
  EXPECT_EQ(run.exit_code, 1) << run.out;
  // ffmpeg's own lines follow the message.
  EXPECT_NE(
      run.out.find("ERR " + localized({"Trimming failed: {}", "トリミングに失敗しました: {}"}, "")),
      std::string::npos)
      << run.out;
  // A plain boolean check keeps the file's bytes out of the failure output, which matters if a
  // partial video landed there.
  EXPECT_TRUE(test::read_file(out) == "the cut made yesterday") << "cut.mp4 changed";
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(disk->path())) {
    names.insert(e.path().filename().string());
  }
  // An exact set of names also catches a temporary file left behind. The filler comes from taking
  // up the disk space.
  EXPECT_EQ(names, (std::set<std::string>{"filler", "cut.mp4"}));
}

TEST_F(MediaTools, TrimPassesRoundedTimesAndFilePaths) {
  const auto video = clip();
  // The script joins its arguments with spaces, and the greedy sed pattern removes everything up
  // to the last " file:". That skips the input, which has the same prefix, and leaves the output
  // path, where the script writes a line.
  const auto log = fake_ffmpeg("echo trimmed > \"$(echo \"$@\" | sed 's/.* file://')\"");
  const auto out = dir / "-out.mp4";
  auto r = h.invoke(
      "trim_video",
      {{"input", video.string()}, {"output", out.string()}, {"start", 1.23456}, {"end", 5}});
  ASSERT_TRUE(r.ok()) << r.error();
  std::ifstream in(log);
  std::vector<std::string> args;
  for (std::string line; std::getline(in, line);) args.push_back(line);
  // The start 1.23456 is rounded to 1.235, and -t takes a length rather than an end: 5 - 1.23456 =
  // 3.76544, passed as 3.765. The file: prefix keeps ffmpeg from reading a path as a protocol or
  // an option.
  const std::vector<std::string> expected = {
      "-y", "-ss",  "1.235", "-i", "file:" + video.string(), "-t",       "3.765",
      "-c", "copy", "-map",  "0",  "-avoid_negative_ts",     "make_zero"};
  // The one extra argument is the output path, whose name is chosen at run time and is therefore
  // checked by its properties below.
  ASSERT_EQ(args.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.end() - 1), expected);
  // ffmpeg writes a hidden file beside the output that keeps its extension, moved over it after.
  const fs::path written(args.back().substr(std::string("file:").size()));
  EXPECT_EQ(written.parent_path(), dir.path());
  EXPECT_EQ(written.filename().string().front(), '.');
  EXPECT_EQ(written.extension(), ".mp4");
  EXPECT_FALSE(fs::exists(written));
  EXPECT_EQ(test::read_file(out), "trimmed\n");
}

TEST_F(MediaTools, TrimFailuresAreToldApart) {
  const auto video = dir.write("in.mp4", "video bytes");
  const auto out = (dir / "out.mp4").string();
  // The input isn't a real video, so a case that slipped past its check would end in a different
  // message from ffmpeg. The same-file row spells the input path with an extra "." to show that
  // comparing the text of the paths isn't enough.
  struct Case {
    const char* name;
    std::string input, output;
    double start, end;
    Msg msg;
  } cases[] = {
      {"missing input",
       (dir / "nope.mp4").string(),
       out,
       0,
       1,
       {"Input video not found", "入力動画が見つかりません"}},
      {"start equals end",
       video.string(),
       out,
       2,
       2,
       {"Invalid trim range", "トリミング範囲が不正です"}},
      {"start after end",
       video.string(),
       out,
       3,
       2,
       {"Invalid trim range", "トリミング範囲が不正です"}},
      {"not finite",
       video.string(),
       out,
       0,
       INFINITY,
       {"Invalid trim range", "トリミング範囲が不正です"}},
      {"missing folder",
       video.string(),
       (dir / "no" / "out.mp4").string(),
       0,
       1,
       {"Output folder not found", "出力先フォルダが見つかりません"}},
      {"same file",
       video.string(),
       (dir / "." / "in.mp4").string(),
       0,
       1,
       {"The output must be a different file from the input",
        "出力先は入力と別のファイルにしてください"}},
  };
  for (const auto& c : cases) {
    auto r = trim_video_file(c.input, c.output, c.start, c.end);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), localized(c.msg)) << c.name;
  }
  fs::create_symlink(video, dir / "alias.mp4");
  auto alias = trim_video_file(video.string(), (dir / "alias.mp4").string(), 0, 1);
  ASSERT_FALSE(alias.ok());
  // Index 5 is the same-file row, so this has to change if rows are added before it or reordered.
  // Here the output is a link to the input, which writing through would destroy.
  EXPECT_EQ(alias.error(), localized(cases[5].msg));

  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir / "no"));
  std::ifstream in(video);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "video bytes");
}

TEST_F(MediaTools, TrimReportsStartAndRunFailures) {
  const auto video = dir.write("in.mp4", "video bytes");
  const auto out = (dir / "out.mp4").string();
  {
    // This block has to come before the first fake_ffmpeg call, since a managed copy would be
    // found even with an empty PATH. Leaving the block ends the override.
    auto path = only_programs({});
    auto r = trim_video_file(video.string(), out, 0, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              localized({"Couldn't start trimming: {}", "トリミングを開始できません: {}"},
                        os_error_text(ENOENT)));
  }
  fake_ffmpeg("echo 'bad input' >&2; exit 1");
  auto failed = trim_video_file(video.string(), out, 0, 1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            localized({"Trimming failed: {}", "トリミングに失敗しました: {}"}, "bad input\n"));

  // The new script replaces the failing one. It reports success but writes nothing, so the missing
  // output has to be noticed apart from the exit status.
  fake_ffmpeg("exit 0");
  auto nothing = trim_video_file(video.string(), out, 0, 1);
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error(),
            localized({"Couldn't create the output file", "出力ファイルを作成できませんでした"}));
}

}  // namespace
}  // namespace mv::test
