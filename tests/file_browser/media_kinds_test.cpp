/*
 * Checks how a path is judged to be media, from its text up to the file on disk. The first tests
 * are tables of plain strings: one takes the extension off a path, the others ask the three kind
 * predicates about bare extensions without their dot. The last test builds a temporary folder of
 * files, directories and links, because there the answer also depends on what the path resolves
 * to.
 */
#include "file_browser/media_kinds.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace mv {
namespace {

using test::TempDir;

TEST(PathExtension, FollowsTheLastDotOfTheFinalName) {
  struct Case {
    const char* path;
    // Unset means the name has no extension; an empty string means it ends in a dot, as "a." does.
    // The two must stay distinct.
    std::optional<std::string> ext;
  };
  // Trailing slashes and a final "/." are passed over before the name is taken, so "/x/a.mp4/."
  // still gives "mp4". A dot that opens the name starts no extension, yet ".a.b" gives "b" from
  // its second dot.
  const Case cases[] = {
      {"clip.mp4", "mp4"},
      {"/a/b/clip.tar.mp4", "mp4"},
      {"a.mp4.txt", "txt"},
      {"/x/a.mp4/", "mp4"},
      {"/x/a.mp4//", "mp4"},
      {"/x/a.mp4/.", "mp4"},
      {"/dir.d/name", std::nullopt},
      {".profile", std::nullopt},
      {"/x/.mp4", std::nullopt},
      {"/x/..", std::nullopt},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"a.", ""},
      {"...", ""},
      {".a.b", "b"},
      {"CLIP.MoV", "MoV"},
      {"bad.\xff\xfe", std::nullopt},
      {"ok.\xc3\xa9", "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_extension(c.path), c.ext) << "path: " << c.path;
  }
}

TEST(MediaExtensions, MatchTheFixedListsAsciiCaseInsensitively) {
  struct Case {
    const char* ext;
    bool video, audio, image;
  };
  const Case cases[] = {
      {"mp4", true, false, false},
      {"MP4", true, false, false},
      {"Mp4", true, false, false},
      {"m2ts", true, false, false},
      {"MPEG", true, false, false},
      {"3gp", true, false, false},
      {"webm", true, false, false},
      {"flac", false, true, false},
      {"OPUS", false, true, false},
      {"oga", false, true, false},
      {"wma", false, true, false},
      {"jpeg", false, false, true},
      {"AVIF", false, false, true},
      {"svg", false, false, true},
      {".mp4", false, false, false},
      {"mp4 ", false, false, false},
      {" mp4", false, false, false},
      {"", false, false, false},
      {"mp", false, false, false},
      {"mpeg4", false, false, false},
      {"txt", false, false, false},
      {"csv", false, false, false},
      // Only A-Z fold: a full-width or dotted letter is a different extension.
      {"\xef\xbd\x8dp4", false, false, false},
      {"j\xc4\xb0pg", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_video_extension(c.ext), c.video) << c.ext;
    EXPECT_EQ(is_audio_extension(c.ext), c.audio) << c.ext;
    EXPECT_EQ(is_image_extension(c.ext), c.image) << c.ext;
  }
}

TEST(MediaExtensions, ListsHoldExactlyTheirMembers) {
  const std::vector<std::string> video = {"mp4", "m4v", "ogv", "mov", "mkv",  "avi",  "wmv",
                                          "flv", "mts", "3gp", "mpg", "webm", "m2ts", "mpeg"};
  const std::vector<std::string> audio = {"mp3", "m4a", "aac",  "wav", "ogg",
                                          "oga", "wma", "flac", "opus"};
  const std::vector<std::string> image = {"jpg",  "png",  "gif",  "svg", "jpeg",
                                          "webp", "heic", "heif", "avif"};
  // Each loop also rules out one other kind: video against audio, audio against image, image
  // against video.
  for (const auto& e : video) EXPECT_TRUE(is_video_extension(e) && !is_audio_extension(e)) << e;
  for (const auto& e : audio) EXPECT_TRUE(is_audio_extension(e) && !is_image_extension(e)) << e;
  for (const auto& e : image) EXPECT_TRUE(is_image_extension(e) && !is_video_extension(e)) << e;
  // Near misses: "ts" is refused although "mts" and "m2ts" are video.
  for (const char* e : {"ts", "m4b", "aiff", "mid", "bmp", "tiff", "ico", "zip", "cur"}) {
    EXPECT_FALSE(is_video_extension(e) || is_audio_extension(e) || is_image_extension(e)) << e;
  }
}

TEST(IsMediaFile, NeedsAnExistingRegularFileWithAMediaExtension) {
  TempDir dir;
  dir.write("a.MP4", "x");
  // Empty on purpose: it still counts as media, so the contents play no part.
  dir.write("song.flac", "");
  dir.write("pic.webp", "x");
  dir.write(".mp4", "x");
  dir.write("a.", "x");
  dir.write("notes.txt", "x");
  dir.write("real.mkv", "x");
  std::filesystem::create_directory(dir / "b.mov");
  // Links are followed: this one reaches a regular file and counts, while the next two reach
  // nothing and a directory, and don't.
  std::filesystem::create_symlink(dir / "real.mkv", dir / "link.mkv");
  std::filesystem::create_symlink(dir / "gone.mkv", dir / "dangling.mkv");
  std::filesystem::create_symlink(dir / "b.mov", dir / "dirlink.mp4");
  struct Case {
    std::filesystem::path path;
    bool media;
  };
  // The last row has a media extension by the rules above, but the trailing slash asks for a
  // directory, so the path doesn't resolve to the regular file a.MP4.
  const Case cases[] = {
      {dir / "a.MP4", true},        {dir / "song.flac", true},    {dir / "pic.webp", true},
      {dir / "link.mkv", true},     {dir / ".mp4", false},        {dir / "a.", false},
      {dir / "notes.txt", false},   {dir / "b.mov", false},       {dir / "dangling.mkv", false},
      {dir / "dirlink.mp4", false}, {dir / "missing.mp4", false}, {"/dev/null", false},
      {dir / "a.MP4/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_media_file(c.path), c.media) << c.path;
}

}  // namespace
}  // namespace mv
