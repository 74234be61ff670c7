/*
 * Checks how a media file is turned into a copy that the web view can play. Plain functions come
 * first: choosing ffmpeg arguments from a probe, reading the probe text, and working out progress
 * and error lines. The fixture tests then send prepare_playable_media through the harness with
 * real ffmpeg clips, and compare the command's answer, its progress events and the files in the
 * cache folder. The cache home is a temporary folder, so tests can empty, age and prune copies
 * directly. The last tests start separate processes that share this folder through XDG_CACHE_HOME.
 */
#include "media_convert/playable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include "core/messages.h"
#include "media_convert/cache_keys.h"
#include "media_fixtures.h"

namespace mv::media {
namespace {

namespace fs = std::filesystem;
using test::Harness;
using test::TempDir;
using Args = std::vector<std::string>;

// Encoded pictures are cut to even dimensions, which 4:2:0 H.264 needs.
constexpr const char* kEvenSize = "scale=trunc(iw/2)*2:trunc(ih/2)*2";

// "encoded" speaks of the picture alone: FLAC turned into AAC still expects false. A copied MP3
// track in the audio-only case also needs "-f mp4", while the AAC cases leave the format to the
// output name. The "?" in "0:a:0?" makes the sound optional, so the vp9 case without audio can
// keep the same mapping and audio options.
TEST(PlayableArgs, SelectCopyOrEncodeByCodec) {
  struct Case {
    const char* video;
    const char* audio;
    bool audio_only;
    Args args;
    bool encoded;
  } cases[] = {
      {"h264",
       "aac",
       false,
       {"-map", "0:V:0", "-map", "0:a:0?", "-sn", "-dn", "-c:v", "copy", "-c:a", "copy",
        "-movflags", "+faststart"},
       false},
      {"hevc",
       "ac3",
       false,
       {"-map",    "0:V:0",    "-map", "0:a:0?", "-sn",       "-dn",       "-c:v", "libx264",
        "-preset", "veryfast", "-crf", "21",     "-pix_fmt",  "yuv420p",   "-vf",  kEvenSize,
        "-c:a",    "aac",      "-b:a", "192k",   "-movflags", "+faststart"},
       true},
      {nullptr,
       "flac",
       true,
       {"-map", "0:a:0?", "-sn", "-dn", "-vn", "-c:a", "aac", "-b:a", "192k", "-movflags",
        "+faststart"},
       false},
      {"h264",
       "mp3",
       true,
       {"-map", "0:a:0?", "-sn", "-dn", "-vn", "-c:a", "copy", "-movflags", "+faststart", "-f",
        "mp4"},
       false},
      {"vp9",
       nullptr,
       false,
       {"-map", "0:V:0", "-map", "0:a:0?", "-sn", "-dn", "-c:v", "copy", "-c:a", "aac", "-b:a",
        "192k", "-movflags", "+faststart"},
       false},
  };
  // A null name leaves that codec unset in the probe, which is how a file without such a stream
  // looks.
  for (const auto& c : cases) {
    MediaProbe probe;
    if (c.video) probe.video_codec = c.video;
    if (c.audio) probe.audio_codec = c.audio;
    auto out = playable_conversion_args(probe, c.audio_only);
    EXPECT_EQ(out.args, c.args) << (c.video ? c.video : "-") << "/" << (c.audio ? c.audio : "-");
    EXPECT_EQ(out.encoded, c.encoded);
  }
}

// A codec the web view has no decoder for is encoded even where it would be copied; one it
// decodes is copied, and a decoder never turns an encode into a copy.
TEST(PlayableArgs, CopyOnlyWhatTheWebViewDecodes) {
  // The predicate can only narrow what is copied: mpeg2video is encoded even when everything is
  // said to be decodable, and av1 is copied or encoded depending on the answer.
  const auto without_av1 = [](std::string_view codec) { return codec != "av1"; };
  const auto everything = [](std::string_view) { return true; };
  struct Case {
    const char* video;
    VideoDecodes decodes;
    bool encoded;
  } cases[] = {
      {"av1", without_av1, true}, {"vp9", without_av1, false},      {"h264", without_av1, false},
      {"av1", everything, false}, {"mpeg2video", everything, true},
  };
  for (const auto& c : cases) {
    MediaProbe probe;
    probe.video_codec = c.video;
    probe.audio_codec = "aac";
    auto out = playable_conversion_args(probe, false, c.decodes);
    EXPECT_EQ(out.encoded, c.encoded) << c.video;
    // The two words are searched for as a neighbouring pair, because the aac track puts a "copy"
    // of its own behind "-c:a" and a search for that word alone would match it.
    const Args copy = {"-c:v", "copy"};
    const bool copied =
        std::search(out.args.begin(), out.args.end(), copy.begin(), copy.end()) != out.args.end();
    EXPECT_EQ(copied, !c.encoded) << c.video;
    // The scale filter must come and go with the encode, since ffmpeg can't filter a stream that
    // it copies.
    const bool even = std::find(out.args.begin(), out.args.end(), kEvenSize) != out.args.end();
    EXPECT_EQ(even, c.encoded) << c.video;
  }
}

// One minute and 2.50 seconds give 62.5. The mjpeg stream is an attached picture and is passed
// over, so HEVC counts as the first video and the later h264 is ignored. Codec names come out in
// lower case, and the "\r\n" line end does no harm.
TEST(PlayableProbe, ReadsDurationAndFirstStreams) {
  auto p = parse_media_probe(
      "Input #0, matroska,webm, from 'file:/x.mkv':\n"
      "  Duration: 00:01:02.50, start: 0.000000, bitrate: 100 kb/s\r\n"
      "  Stream #0:0: Video: mjpeg (Baseline), yuvj420p, 90k tbn (attached pic)\n"
      "  Stream #0:1(eng): Video: HEVC (Main), yuv420p(tv), 1920x1080\n"
      "  Stream #0:2: Video: h264, yuv420p\n"
      "  Stream #0:3: Audio: AC3, 48000 Hz, 5.1(side)\n"
      "  Stream #0:4: Audio: aac (LC)\n");
  ASSERT_TRUE(p.duration);
  EXPECT_DOUBLE_EQ(*p.duration, 62.5);
  EXPECT_EQ(p.video_codec, "hevc");
  EXPECT_EQ(p.audio_codec, "ac3");

  // An unknown time, a time without its hours part and an empty text each give no duration, not
  // zero.
  for (const char* text : {"  Duration: N/A, bitrate: N/A\n", "Duration: 01:02\n", ""}) {
    EXPECT_FALSE(parse_media_probe(text).duration) << text;
  }
  // A later Duration line replaces the earlier result.
  EXPECT_FALSE(parse_media_probe("Duration: 00:00:01.00,\nDuration: N/A\n").duration);
  auto cover_only = parse_media_probe("Stream #0:1: Video: png, rgb24 (attached pic)\n");
  EXPECT_FALSE(cover_only.video_codec);
}

// The time is in microseconds and the length in seconds: 5000000 of 10 s is 50 percent. 99 s of 10
// s would be 990 and is held at 99, so 100 isn't reached from ffmpeg's progress lines. A zero
// length gives no value, as there is nothing to divide by.
TEST(PlayableProgress, PercentIsClampedAndOnlyFromOutTime) {
  EXPECT_DOUBLE_EQ(*progress_percent("out_time_us=5000000", 10), 50);
  EXPECT_DOUBLE_EQ(*progress_percent("out_time_us= 99000000 ", 10), 99);
  EXPECT_DOUBLE_EQ(*progress_percent("out_time_us=-5", 10), 0);
  EXPECT_FALSE(progress_percent("out_time_us=N/A", 10));
  EXPECT_FALSE(progress_percent("out_time_ms=5000000", 10));
  EXPECT_FALSE(progress_percent("out_time_us=5", 0));
  // The line end and the blanks before it are cut from the last line. A blank last line gives an
  // empty text; the search doesn't go back to "detail".
  EXPECT_EQ(last_error_line("first\nsecond line \r\n"), "second line");
  EXPECT_EQ(last_error_line("detail\n\n"), "");
  EXPECT_EQ(last_error_line(""), "");
}

// Runs the command against a cache home of the test's own. Members are built in the order they are
// declared, so XDG_CACHE_HOME is set before the harness exists and stays set until the harness is
// gone; keep the cache ahead of it.
class PlayableMediaTest : public ::testing::Test {
 protected:
  fs::path folder() const { return cache.path() / "com.quobrel.tarnelo.free/playable"; }
  // With the error code, a folder that doesn't exist yet gives an empty list instead of an
  // exception, so tests can call this before anything was converted.
  std::vector<fs::path> cached_files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder(), ec)) out.push_back(e.path());
    return out;
  }
  // Without a value the "audioOnly" key is left out altogether, which lets tests cover a missing
  // key as well as an explicit false.
  Result<json> prepare(const fs::path& p, std::optional<bool> audio_only = std::nullopt) {
    json args = {{"path", p.string()}};
    if (audio_only) args["audioOnly"] = *audio_only;
    auto r = h.invoke("prepare_playable_media", args);
    if (!r) return std::move(r).take_error();
    return Harness::json_of(r);
  }
  // Events are matched by source path as well as by name, so two conversions in one test can be
  // told apart.
  std::vector<json> progress_for(const fs::path& p) const {
    std::vector<json> out;
    for (auto& e : h.events()) {
      if (e.event != "playable-media://progress") continue;
      auto j = json::parse(e.payload);
      if (j["path"] == p.string()) out.push_back(j);
    }
    return out;
  }

  test::CacheHome cache;
  TempDir dir;
  Harness h;
};

// Joins a test picture at 25 frames a second with a tone of the same length. The codec arguments
// follow both inputs and so apply to the output; "file:" keeps the path from being read as a
// protocol.
fs::path make_clip(const fs::path& p, const Args& codecs, double seconds = 2,
                   const std::string& size = "160x120") {
  const std::string d = std::to_string(seconds);
  Args args = {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25:d=" + d,
               "-f", "lavfi", "-i", "sine=d=" + d};
  args.insert(args.end(), codecs.begin(), codecs.end());
  args.push_back("file:" + p.string());
  test::make_with_ffmpeg(args);
  return p;
}

// The extra arguments come right after the first input, so a caller may begin them with another
// "-i", as the FLAC with a cover does.
fs::path make_audio(const fs::path& p, const Args& codecs) {
  Args args = {"-f", "lavfi", "-i", "sine=d=1"};
  args.insert(args.end(), codecs.begin(), codecs.end());
  args.push_back("file:" + p.string());
  test::make_with_ffmpeg(args);
  return p;
}

// Mode and "encoded" follow the picture: FLAC to AAC is still a "remux", and a cover image doesn't
// make a file a video. Audio-only from a clip gets the m4a extension. The odd clip is 853 wide and
// is cut to trunc(853/2)*2 = 852 before encoding.
TEST_F(PlayableMediaTest, MakesPlayableCopiesOfEachKind) {
  auto cover = test::make_image(dir / "cover.png", 32, 32);
  struct Case {
    fs::path source;
    std::optional<bool> audio_only;
    bool encoded;
    const char* ext;
    const char* codecs;
    const char* mode;
  } cases[] = {
      {make_clip(dir / "remux.mkv", {"-c:v", "libx264", "-c:a", "aac"}), false, false, "mp4",
       "h264,aac", "remux"},
      {make_clip(dir / "encode.mkv", {"-c:v", "mpeg4", "-c:a", "ac3"}), std::nullopt, true, "mp4",
       "h264,aac", "encode"},
      {make_audio(dir / "only.flac", {"-c:a", "flac"}), false, false, "mp4", "aac", "remux"},
      {make_audio(dir / "cover.flac", {"-i", cover.string(), "-map", "0", "-map", "1", "-c:a",
                                       "flac", "-c:v", "png", "-disposition:v", "attached_pic"}),
       false, false, "mp4", "aac", "remux"},
      {make_clip(dir / "mp3.mp4", {"-c:v", "libx264", "-c:a", "libmp3lame"}), true, false, "m4a",
       "mp3", "remux"},
      // Odd dimensions, which H.264 in 4:2:0 refuses as they are.
      {make_clip(dir / "odd.mpg", {"-vf", "scale=853:480", "-c:v", "mpeg2video", "-c:a", "mp2"}),
       false, true, "mp4", "h264,aac", "encode"},
  };
  for (const auto& c : cases) {
    auto r = prepare(c.source, c.audio_only);
    ASSERT_TRUE(r.ok()) << c.source << ": " << r.error();
    const fs::path copy = (*r)["path"].get<std::string>();
    EXPECT_EQ((*r)["encoded"], c.encoded) << c.source;
    EXPECT_EQ(copy.parent_path(), folder());
    EXPECT_EQ(copy.extension(), std::string(".") + c.ext);
    EXPECT_EQ(copy.stem().string().size(), 16u);
    EXPECT_EQ(test::probe_codecs(copy), c.codecs) << c.source;
    auto events = progress_for(c.source);
    // Stops the test here when events are missing, because front() and back() on an empty list are
    // undefined.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front()["percent"], 0.0);
    EXPECT_EQ(events.back()["percent"], 100.0);
    for (auto& e : events) EXPECT_EQ(e["mode"], c.mode);
  }
}

TEST_F(PlayableMediaTest, ReusesACopyWithoutEventsAndRemakesAnEmptyOne) {
  auto src = make_clip(dir / "a.mkv", {"-c:v", "mpeg4", "-c:a", "aac"});
  auto first = prepare(src);
  ASSERT_TRUE(first.ok()) << first.error();
  // Taken as the baseline: a reused copy must leave this count unchanged, a remade one must raise
  // it.
  const std::size_t events = progress_for(src).size();
  auto again = prepare(src);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);  // "encoded" stays true for the reused copy
  EXPECT_EQ(progress_for(src).size(), events);

  const fs::path copy = (*first)["path"].get<std::string>();
  // The name comes from the source's path, size and modification time, in that order; the
  // thumbnail key takes the time before the size.
  EXPECT_EQ(copy.stem(),
            playable_cache_key(src.string(), fs::file_size(src), modified_millis(src)));
  // The source is untouched, so its key still leads to this path. The empty file there must count
  // as no copy and be filled again.
  fs::resize_file(copy, 0);
  ASSERT_TRUE(prepare(src).ok());
  EXPECT_GT(fs::file_size(copy), 0u);
  EXPECT_GT(progress_for(src).size(), events);

  // audioOnly keeps a second copy under the same key.
  auto audio = prepare(src, true);
  ASSERT_TRUE(audio.ok());
  EXPECT_EQ(fs::path((*audio)["path"].get<std::string>()), fs::path(copy).replace_extension("m4a"));
}

// The text file exists and has a video name, so it is refused only for its missing streams. A
// missing path and a folder share the other message.
TEST_F(PlayableMediaTest, RefusesFilesWithoutStreams) {
  auto text = dir.write("notes.mp4", "just some text, not a movie");
  auto r = prepare(text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), localized({"No playable video or audio was found in this file",
                                  "このファイルには再生できる映像や音声が見つかりません"}));
  for (const fs::path& p : {dir / "missing.mp4", dir.path()}) {
    auto m = prepare(p);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), localized({"File not found", "ファイルが見つかりません"}));
  }
  EXPECT_TRUE(cached_files().empty());
}

// The 40-second 720p source is MPEG-4 and has to be encoded, which keeps the first request busy
// long enough to be overtaken by the second.
TEST_F(PlayableMediaTest, ANewerRequestCancelsTheOlder) {
  auto slow =
      make_clip(dir / "slow.mkv", {"-c:v", "mpeg4", "-q:v", "2", "-c:a", "aac"}, 40, "1280x720");
  auto quick = make_audio(dir / "quick.flac", {"-c:a", "flac"});
  // The call returns only when its conversion ends, so it needs a thread of its own while the test
  // goes on.
  auto first = std::async(std::launch::async, [&] { return prepare(slow); });
  // Wait until ffmpeg reports progress on the first conversion.
  for (int i = 0; i < 600 && progress_for(slow).size() < 2; ++i) {
    // At most 600 waits of 50 ms, about 30 seconds in all. The first event is the starting 0
    // percent, so a second one shows that the conversion is under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(progress_for(slow).size(), 2u) << "the slow conversion never reported progress";
  // A prune while it runs spares its temporary file even when newer files push it out.
  auto running = cached_files();
  ASSERT_EQ(running.size(), 1u);
  // Four files dated one to four hours ahead make the running copy the oldest, which would put it
  // outside the three newest that a prune keeps.
  for (int i = 0; i < 4; ++i) {
    const fs::path newer = folder() / ("newer" + std::to_string(i) + ".mp4");
    std::ofstream(newer) << "x";
    fs::last_write_time(newer, fs::file_time_type::clock::now() + std::chrono::hours(1 + i));
  }
  // The path to keep doesn't exist, so it protects no file. One of the four newer files goes,
  // which leaves three and the running copy.
  prune_playable_cache(folder(), folder() / "none.mp4");
  EXPECT_TRUE(fs::exists(running[0]));
  EXPECT_EQ(cached_files().size(), 4u);
  // Removing the file that the prune already took just returns false, so the loop needn't know
  // which one it was.
  for (int i = 0; i < 4; ++i) fs::remove(folder() / ("newer" + std::to_string(i) + ".mp4"));
  auto second = prepare(quick);
  ASSERT_TRUE(second.ok()) << second.error();
  auto cancelled = first.get();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), localized({"Conversion was cancelled", "変換を中止しました"}));
  // Only the second copy remains: no temporary file of the cancelled one.
  auto files = cached_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].string(), (*second)["path"]);

  // Cancelling with nothing running answers null.
  EXPECT_EQ(Harness::json_of(h.invoke("prepare_playable_media_cancel")), nullptr);
}

// Each finished conversion prunes by itself. After the fifth, the new copy and the three latest
// others stay, and the first, dated furthest back at ten seconds ago, is dropped.
TEST_F(PlayableMediaTest, PruningKeepsTheNewCopyAndThreeOthers) {
  std::vector<fs::path> copies;
  for (int i = 0; i < 5; ++i) {
    auto src = make_audio(dir / ("s" + std::to_string(i) + ".flac"), {"-c:a", "flac"});
    auto r = prepare(src);
    ASSERT_TRUE(r.ok()) << r.error();
    copies.push_back((*r)["path"].get<std::string>());
    // Distinct modification times order the copies.
    fs::last_write_time(copies.back(),
                        fs::file_time_type::clock::now() + std::chrono::seconds(i - 10));
  }
  auto files = cached_files();
  EXPECT_EQ(files.size(), 4u);
  EXPECT_FALSE(fs::exists(copies[0]));
  for (int i = 1; i < 5; ++i) EXPECT_TRUE(fs::exists(copies[i])) << i;
}

TEST_F(PlayableMediaTest, PruneKeepsTheNewestThreeBesidesTheKeptFile) {
  fs::create_directories(folder());
  TempDir other;
  std::vector<fs::path> olds;
  // Ages run from 10 hours for the first file to 5 for the last. The oldest stays only because it
  // is passed as the path to keep; those of 9 and 8 hours go.
  for (int i = 0; i < 6; ++i) {
    olds.push_back(folder() / ("old" + std::to_string(i) + ".mp4"));
    std::ofstream(olds.back()) << "x";
    fs::last_write_time(olds.back(), fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
  }
  fs::create_directory(folder() / "sub");
  prune_playable_cache(folder(), olds[0]);
  // The kept path and the three newest others stay; a folder is never a candidate.
  EXPECT_TRUE(fs::exists(olds[0]));
  EXPECT_FALSE(fs::exists(olds[1]));
  EXPECT_FALSE(fs::exists(olds[2]));
  for (int i = 3; i < 6; ++i) EXPECT_TRUE(fs::exists(olds[i])) << i;
  EXPECT_TRUE(fs::exists(folder() / "sub"));
}

// The second process must answer from the file on disk, since it shares no memory with the first.
// It prints the answer alone, without progress lines.
TEST_F(PlayableMediaTest, AcceptanceThroughTheInvokeTool) {
  auto src = make_clip(dir / "clip.mkv", {"-c:v", "mpeg4", "-c:a", "ac3"});
  const std::string env = "XDG_CACHE_HOME=" + cache.path().string();
  auto run = test::run_invoke_tool({"prepare_playable_media", json{{"path", src}}.dump()}, {env});
  auto lines = run.lines();
  ASSERT_GE(lines.size(), 2u) << run.out;
  // The answer is the last line, so the line before it has to be the final progress event.
  EXPECT_NE(lines[lines.size() - 2].find("\"percent\":100.0"), std::string::npos) << run.out;
  const auto& last = lines.back();
  EXPECT_TRUE(last.starts_with("OK {\"path\":\"" + folder().string() + "/")) << last;
  EXPECT_TRUE(last.ends_with(".mp4\",\"encoded\":true}")) << last;

  auto again = test::run_invoke_tool({"prepare_playable_media", json{{"path", src}}.dump()}, {env});
  ASSERT_EQ(again.lines().size(), 1u) << again.out;
  EXPECT_EQ(again.lines()[0], last);
}

TEST_F(PlayableMediaTest, ProcessesSharingTheCacheSpareEachOthersRunningCopies) {
  // Each finished conversion prunes; the others' temporary copies, still being written, are
  // older than the three newest files it keeps and must survive it.
  auto src = make_clip(dir / "shared.mkv", {"-c:v", "mpeg4", "-c:a", "ac3"}, 6, "320x240");
  const std::string env = "XDG_CACHE_HOME=" + cache.path().string();
  std::vector<std::future<test::ToolRun>> runs;
  // Eight processes want the same copy at once, more than the three others a prune would keep. The
  // lambdas borrow the source and environment strings, which outlive the futures.
  for (int i = 0; i < 8; ++i) {
    runs.push_back(std::async(std::launch::async, [&] {
      return test::run_invoke_tool({"prepare_playable_media", json{{"path", src}}.dump()}, {env});
    }));
  }
  std::set<std::string> answers;
  for (auto& run : runs) {
    const auto done = run.get();
    ASSERT_FALSE(done.lines().empty()) << done.out;
    EXPECT_TRUE(done.lines().back().starts_with("OK ")) << done.out;
    answers.insert(done.lines().back());
  }
  // Equal answers collapse in the set, so one entry means that each process named the same path.
  EXPECT_EQ(answers.size(), 1u);  // one cached copy for all
  EXPECT_EQ(cached_files().size(), 1u);
}

}  // namespace
}  // namespace mv::media
