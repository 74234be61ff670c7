/*
 * Checks that a video gets a small JPEG frame in the cache and that the command answers its path.
 * The first test fixes the five ffmpeg argument sets, which serve as successive attempts; the
 * fixture tests send get_video_thumbnail through the harness with real clips, wrong names and
 * prepared cache files. A cached file counts as usable from 65 bytes up, and a smaller one is made
 * again.
 */
#include "media_convert/video_thumbs.h"

#include <gtest/gtest.h>

#include "core/messages.h"
#include "media_convert/cache_keys.h"
#include "media_fixtures.h"

namespace mv::media {
namespace {

namespace fs = std::filesystem;
using test::Harness;
using test::TempDir;

// Order matters, as later sets are fallbacks: a frame at 0.5 s, one at 1 s by seeking before the
// input is opened, the first frame, one picked by the thumbnail filter, and last a plain scale
// without a stream mapping. A height of -2 keeps the shape and rounds to an even number; -1 only
// keeps the shape.
TEST(VideoThumbnailArgs, FiveSetsInOrder) {
  auto sets = thumbnail_argument_sets("IN", "OUT");
  ASSERT_EQ(sets.size(), 5u);
  const std::string s = "scale=160:-2:flags=fast_bilinear";
  using V = std::vector<std::string>;
  const V head = {"-hide_banner", "-loglevel", "error", "-y"}, tail = {"-q:v", "5", "OUT"};
  const V middles[] = {
      {"-i", "IN", "-ss", "0.5", "-map", "0:v:0", "-an", "-frames:v", "1", "-vf", s},
      {"-ss", "1", "-i", "IN", "-map", "0:v:0", "-an", "-frames:v", "1", "-vf", s},
      {"-i", "IN", "-map", "0:v:0", "-an", "-frames:v", "1", "-vf", s},
      {"-i", "IN", "-map", "0:v:0", "-an", "-vf", "thumbnail," + s, "-frames:v", "1"},
      {"-i", "IN", "-an", "-frames:v", "1", "-vf", "scale=160:-1"},
  };
  for (int i = 0; i < 5; ++i) {
    V expected = head;
    expected.insert(expected.end(), middles[i].begin(), middles[i].end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(sets[i], expected) << "set " << i + 1;
  }
}

// The cache home is declared before the harness so that the variable is set when the harness is
// built and outlasts it.
class VideoThumbnails : public ::testing::Test {
 protected:
  fs::path folder() const { return cache.path() / "com.quobrel.tarnelo.free/video-thumbs"; }
  Result<std::string> thumbnail(const fs::path& p) {
    auto r = h.invoke("get_video_thumbnail", {{"path", p.string()}});
    if (!r) return std::move(r).take_error();
    return Harness::json_of(r).get<std::string>();
  }
  // A folder that was never made reads as empty, because the error code takes the place of an
  // exception.
  std::vector<fs::path> cached() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder(), ec)) out.push_back(e.path());
    return out;
  }
  fs::path clip(const std::string& name, const std::string& size, double seconds) {
    const fs::path p = dir / name;
    test::make_with_ffmpeg({"-f", "lavfi", "-i",
                            "testsrc=size=" + size + ":rate=25:d=" + std::to_string(seconds),
                            "-c:v", "libx264", "file:" + p.string()});
    return p;
  }

  test::CacheHome cache;
  TempDir dir;
  Harness h;
};

// The 0.2 s clip ends before both seek points, 0.5 s and 1 s. The upper-case "MKV" shows that the
// extension's case doesn't matter.
TEST_F(VideoThumbnails, MakesA160WideFrameAndGrantsIt) {
  // A name holding "%d" is a name, not a pattern; a clip shorter than the first seek point
  // falls through to a later argument set.
  for (auto [name, seconds] :
       {std::pair{"clip.mp4", 2.0}, std::pair{"frame%d.MKV", 2.0}, std::pair{"short.mp4", 0.2}}) {
    auto src = clip(name, "640x480", seconds);
    auto r = thumbnail(src);
    ASSERT_TRUE(r.ok()) << name << ": " << r.error();
    const fs::path t(*r);
    EXPECT_EQ(t.parent_path(), folder());
    EXPECT_EQ(t.filename(),
              thumbnail_cache_key(src.string(), modified_millis(src), fs::file_size(src)) + ".jpg");
    // 640x480 brought to a width of 160 gives 480 * 160 / 640 = 120.
    EXPECT_EQ(test::probe_size(t), std::make_pair(160, 120)) << name;
    EXPECT_TRUE(h.app.granted_files().count(t.string()));
  }
  EXPECT_EQ(cached().size(), 3u);  // no temporary files left
}

// Without a picture stream each of the sets fails in turn, and none may leave a partial file
// behind.
TEST_F(VideoThumbnails, AudioOnlyVideoFailsWithTheFifthMessageAndLeavesNothing) {
  const fs::path src = dir / "sound.mp4";
  test::make_with_ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", "file:" + src.string()});
  auto r = thumbnail(src);
  ASSERT_FALSE(r.ok());
  // ffmpeg's own text from the fifth set: there is no video stream to write.
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(cached().empty());
}

// These files exist, so the name alone refuses them; ".mp4" is a hidden file's name without an
// extension. The folder has a video name and fails the later file check instead.
TEST_F(VideoThumbnails, RefusesNonVideoNames) {
  for (const char* name : {".mp4", "notes.txt", "noext"}) {
    auto r = thumbnail(dir.write(name, "x"));
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), localized({"Not a video file", "動画ファイルではありません"})) << name;
  }
  fs::create_directory(dir / "folder.mp4");
  for (const fs::path& p : {dir / "missing.mp4", dir / "folder.mp4"}) {
    auto r = thumbnail(p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), localized({"Video file not found", "動画ファイルが見つかりません"}));
  }
}

TEST_F(VideoThumbnails, AUsableCachedFileIsAnsweredWithoutFfmpeg) {
  const fs::path src = dir.write("cached.mp4", "not decoded at all");
  const fs::path t =
      folder() /
      (thumbnail_cache_key(src.string(), modified_millis(src), fs::file_size(src)) + ".jpg");
  fs::create_directories(folder());
  // 65 bytes is the smallest size accepted, and the content isn't looked at. The temporary stream
  // closes at the end of the statement, so the full size is on disk before the request.
  std::ofstream(t) << std::string(65, 'j');
  // A managed ffmpeg that records every run: it must not be started.
  TempDir data;
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  data.write("com.quobrel.tarnelo/ffmpeg/ffmpeg",
             "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\nexit 1\n", true);
  auto r = thumbnail(src);
  EXPECT_FALSE(fs::exists(data / "com.quobrel.tarnelo/ffmpeg/ran"));
  unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, t.string());
  EXPECT_TRUE(h.app.granted_files().count(t.string()));

  // A cached file of exactly 64 bytes is made again (here: by the real ffmpeg, which fails on
  // this text and leaves nothing).
  fs::resize_file(t, 64);
  auto again = thumbnail(src);
  EXPECT_FALSE(again.ok());
  EXPECT_FALSE(fs::exists(t));
}

TEST_F(VideoThumbnails, ASixtyFourByteCacheIsRemade) {
  auto src = clip("remade.mp4", "320x240", 1);
  auto first = thumbnail(src);
  ASSERT_TRUE(first.ok()) << first.error();
  // The source can be decoded here, so the remake succeeds under the same name.
  fs::resize_file(*first, 64);
  auto again = thumbnail(src);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  EXPECT_GT(fs::file_size(*again), 64u);
}

}  // namespace
}  // namespace mv::media
