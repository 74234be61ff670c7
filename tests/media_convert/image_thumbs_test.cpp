/*
 * Checks the thumbnails of single images and the preview picture of a folder, both asked for by
 * command name through one harness. A thumbnail is stored in a cache folder under a subfolder
 * keyed by the source's folder, with a file name keyed by path, modification time and size, and
 * the answer is its path. The folder preview picks one file and returns its path, its name and a
 * picture for it, which may be a cached thumbnail, the file itself or null. Tests look into the
 * cache as well, since failed or finished work must leave no stray files there.
 */
#include "media_convert/image_thumbs.h"

#include <gtest/gtest.h>

#include "core/messages.h"
#include "media_convert/cache_keys.h"
#include "media_fixtures.h"

namespace mv::media {
namespace {

namespace fs = std::filesystem;
using test::Harness;
using test::TempDir;

const Msg kCannotThumbnail{"This image format can't be thumbnailed",
                           "この画像形式のサムネイルは作れません"};

// Members are built in the order they are declared, so the cache location is set up before the
// harness and outlives it.
class ImageThumbnails : public ::testing::Test {
 protected:
  // Turns the JSON answer into a plain path and passes an error through unchanged, so tests can
  // check either one.
  Result<std::string> thumbnail(const fs::path& p) {
    auto r = h.invoke("get_image_thumbnail", {{"path", p.string()}});
    if (!r) return std::move(r).take_error();
    return Harness::json_of(r).get<std::string>();
  }
  // There is no error branch: a folder with nothing to show answers with JSON null, which tests
  // check as a value.
  json preview(const fs::path& p) {
    return Harness::json_of(h.invoke("get_folder_preview_image", {{"path", p.string()}}));
  }

  test::CacheHome cache;
  TempDir dir;
  Harness h;
};

// The longer side is brought down to 320 and the other follows in proportion: 1000x10 gives 320x3
// from 3.2, and 10000x1 would give 0.03 but is held at 1. An image that already fits, such as
// 320x200, isn't enlarged.
TEST_F(ImageThumbnails, ShrinksToAtMost320AndGrantsTheFile) {
  struct Case {
    const char* name;
    int w, h, ew, eh;
  } cases[] = {{"a.png", 640, 480, 320, 240},
               {"b.jpg", 1000, 10, 320, 3},
               {"c.PNG", 10000, 1, 320, 1},
               {"d.webp", 320, 200, 320, 200},
               {"e.gif", 100, 400, 80, 320}};
  for (const auto& c : cases) {
    auto src = test::make_image(dir / c.name, c.w, c.h);
    auto thumb = thumbnail(src);
    ASSERT_TRUE(thumb.ok()) << c.name << ": " << thumb.error();
    const fs::path t(*thumb);
    EXPECT_EQ(t.parent_path().parent_path(),
              cache.path() / "com.quobrel.tarnelo.free/folder-thumbs");
    // Two levels of keys: the folder's key names the subfolder, the file's key names the
    // thumbnail. As the time and size are part of it, an edited source gets a new name and never
    // meets its old thumbnail.
    EXPECT_EQ(t.parent_path().filename(), folder_thumb_key(dir.path().string()));
    EXPECT_EQ(t.filename(),
              thumbnail_cache_key(src.string(), modified_millis(src), fs::file_size(src)) + ".jpg");
    EXPECT_EQ(test::probe_size(t), std::make_pair(c.ew, c.eh)) << c.name;
    // The thumbnail lies outside the folder the user picked, so its path must be granted along
    // with the answer.
    EXPECT_TRUE(h.app.granted_files().count(t.string())) << c.name;
  }
  // Nothing but the finished thumbnails is left in the cache folder.
  std::size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(cache.path())) {
    if (e.is_regular_file()) {
      ++files;
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
  }
  // One file per source; leftovers without ".tmp" in their name would be noticed here.
  EXPECT_EQ(files, std::size(cases));
}

TEST_F(ImageThumbnails, ContentDecidesTheFormatNotTheName) {
  auto png = test::make_image(dir / "real.png", 64, 64);
  fs::copy_file(png, dir / "named.jpg");
  EXPECT_TRUE(thumbnail(dir / "named.jpg").ok());

  dir.write("text.png", "not an image");
  auto bad = thumbnail(dir / "text.png");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with(
      localized({"Couldn't read the image: {}", "画像を読み込めません: {}"}, "")))
      << bad.error();
  // A failed attempt leaves nothing behind: only the first thumbnail is in the cache.
  std::size_t files = 0;
  // Adds 1 for a regular file and 0 for a folder.
  for (auto& e : fs::recursive_directory_iterator(cache.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// The files in the first loop exist, so they are refused for their extension alone; ".png" counts
// as a name without one. A folder with an image extension passes that check and is then reported
// as not found, just like a missing file.
TEST_F(ImageThumbnails, RefusesOtherKindsAndMissingFiles) {
  for (const char* name : {"v.svg", "v.heic", "v.avif", "noext", ".png"}) {
    dir.write(name, "data");
    auto r = thumbnail(dir / name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), localized(kCannotThumbnail)) << name;
  }
  fs::create_directory(dir / "folder.png");
  for (const fs::path& p : {dir / "folder.png", dir / "missing.png"}) {
    auto r = thumbnail(p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), localized({"Image file not found", "画像ファイルが見つかりません"}));
  }
}

TEST_F(ImageThumbnails, RefusesAHugeDeclaredSize) {
  // A GIF whose logical screen claims 65535x65535 (16 GiB of RGBA).
  std::string gif = "GIF89a";
  // The length is given because the bytes contain zeros, and a string built from the bare literal
  // would end at the first one.
  gif += std::string("\xFF\xFF\xFF\xFF\x00\x00\x00", 7);
  gif += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B", 16);
  auto r = thumbnail(dir.write("huge.gif", gif));
  ASSERT_FALSE(r.ok());
  // 65535 * 65535 * 4 is about 17.2 billion bytes, so the size has to be refused from the header,
  // before memory for the pixels is requested.
  EXPECT_NE(r.error().find("limit"), std::string::npos) << r.error();
}

// Tests both sides of the limit: a cached file of 64 bytes is made again, one of 65 is handed out.
// Only the size is looked at, so the cut-off 65-byte file is accepted although it is no longer a
// whole picture.
TEST_F(ImageThumbnails, ReusesCachedFilesOfMoreThan64Bytes) {
  auto src = test::make_image(dir / "p.png", 100, 100);
  auto first = thumbnail(src);
  ASSERT_TRUE(first.ok());
  const fs::path t(*first);

  fs::resize_file(t, 64);
  ASSERT_TRUE(thumbnail(src).ok());
  EXPECT_GT(fs::file_size(t), 64u);  // remade

  fs::resize_file(t, 65);
  ASSERT_TRUE(thumbnail(src).ok());
  EXPECT_EQ(fs::file_size(t), 65u);  // reused as it is

  // Touching the source gives a new name; the old thumbnail stays.
  fs::last_write_time(src, fs::last_write_time(src) + std::chrono::seconds(5));
  auto touched = thumbnail(src);
  ASSERT_TRUE(touched.ok());
  EXPECT_NE(*touched, *first);
  EXPECT_TRUE(fs::exists(t));
}

TEST_F(ImageThumbnails, ConcurrentRequestsForOneImageAllSeeAWholeFile) {
  auto src = test::make_image(dir / "same.jpg", 1200, 900);
  // Futures from std::async wait for their thread when destroyed. Declared after src, they finish
  // before src goes away, even if an assertion leaves the test early.
  std::vector<std::future<Result<std::string>>> runs;
  for (int i = 0; i < 6; ++i) {
    // The async policy forces real threads; with the default policy the calls could be put off and
    // run one after another in get().
    runs.push_back(std::async(std::launch::async, [&] { return thumbnail(src); }));
  }
  for (auto& run : runs) {
    auto r = run.get();
    ASSERT_TRUE(r.ok()) << r.error();
    // A thumbnail seen while another thread was still writing it would fail to probe or give a
    // wrong size.
    EXPECT_EQ(test::probe_size(*r), std::make_pair(320, 240));
  }
}

// The shared name pic.png can't cause a clash, because the subfolder key comes from the source's
// folder.
TEST_F(ImageThumbnails, SameNameInTwoFoldersUsesTwoSubFolders) {
  auto a = thumbnail(test::make_image(dir / "x/pic.png", 10, 10));
  auto b = thumbnail(test::make_image(dir / "y/pic.png", 10, 10));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(fs::path(*a).parent_path(), fs::path(*b).parent_path());
}

TEST_F(ImageThumbnails, FolderPreviewPicksTheFirstVisibleFileInNaturalOrder) {
  // b.png, a10.png and a9.mp4: a9.mp4 comes first, and a video has no picture.
  test::make_image(dir / "mixed/b.png", 8, 8);
  test::make_image(dir / "mixed/a10.png", 8, 8);
  dir.write("mixed/a9.mp4", "video");
  dir.write("mixed/.hidden.png", "x");
  dir.write("mixed/Thumbs.db", "x");
  // A folder called a0 would sort before the files, so it shows that folders are passed over.
  fs::create_directory(dir / "mixed/a0");
  auto p = preview(dir / "mixed");
  EXPECT_EQ(p["path"], (dir / "mixed/a9.mp4").string());
  EXPECT_EQ(p["name"], "a9.mp4");
  EXPECT_TRUE(p["image"].is_null());
  // The chosen file is granted even when there is no picture to show for it.
  EXPECT_TRUE(h.app.granted_files().count((dir / "mixed/a9.mp4").string()));

  auto img = test::make_image(dir / "pics/img10.png", 8, 8);
  test::make_image(dir / "pics/img9.png", 8, 8);
  auto q = preview(dir / "pics");
  // Natural order compares 9 and 10 as numbers; by plain characters img10.png would come first.
  EXPECT_EQ(q["name"], "img9.png");
  // Position 0 means the path starts with the cache folder. Joining an empty name adds the closing
  // slash, so a sibling folder with a longer name wouldn't match.
  EXPECT_EQ(q["image"].get<std::string>().find((cache.path() / "").string()), 0u);
  // Looking up keys in parsed JSON says nothing about their order, so this checks the raw text.
  auto raw = h.invoke("get_folder_preview_image", {{"path", (dir / "pics").string()}});
  ASSERT_TRUE(raw.ok());
  EXPECT_TRUE(std::get<JsonAnswer>(*raw).text.starts_with("{\"path\":"))
      << "keys: path, name, image";
}

// SVG can't be thumbnailed but can be shown directly, so the picture is the source file and that
// path is granted.
TEST_F(ImageThumbnails, FolderPreviewFallsBackToTheImageItself) {
  dir.write("svg/logo.svg", "<svg/>");
  auto p = preview(dir / "svg");
  EXPECT_EQ(p["image"], (dir / "svg/logo.svg").string());
  EXPECT_TRUE(h.app.granted_files().count((dir / "svg/logo.svg").string()));

  // Not by a name that isn't text: with its bytes replaced it could name another file.
  dir.write("odd/a\xFF.svg", "<svg/>");
  auto odd = preview(dir / "odd");
  // The byte 0xFF isn't valid UTF-8 and shows as the replacement character, EF BF BD.
  EXPECT_EQ(odd["name"], "a\xEF\xBF\xBD.svg");
  EXPECT_EQ(odd["image"], nullptr);
}

// Holds a subfolder, a hidden image, a system file and a file that is neither picture nor video. A
// plain file or a missing folder given as the path also answers null instead of failing.
TEST_F(ImageThumbnails, FolderPreviewIsNullWithoutACandidate) {
  fs::create_directories(dir / "only/sub");
  dir.write("only/.a.png", "x");
  dir.write("only/desktop.ini", "x");
  dir.write("only/data.csv", "x");
  auto file = dir.write("file.png", "x");
  for (const fs::path& p : {dir / "only", file, dir / "missing"}) {
    EXPECT_TRUE(preview(p).is_null()) << p;
  }
}

}  // namespace
}  // namespace mv::media
