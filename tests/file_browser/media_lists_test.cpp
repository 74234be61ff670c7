/*
 * Checks the listing of a folder's media files and the dialog that picks one. The listing tests
 * share a fixture folder and mostly go through the harness by command name, so they cover the JSON
 * answer as well as the choice and order of files. The dialog tests call the function directly
 * with an application that returns a scripted answer and records what it was asked to show. An
 * answer has to be set before the call, and the recorded values are read after it.
 */
#include "file_browser/media_lists.h"

#include <gtest/gtest.h>

#include "app/headless_app.h"
#include "core/messages.h"
#include "file_browser/media_kinds.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::Harness;
using test::TempDir;

// Keeps the order of the list, so comparing the result checks the sorting too.
std::vector<std::string> names_of(const json& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e["name"]);
  return out;
}

class MediaListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several names are there to be left out of the image list: ".jpg" and "jpg" have no
    // extension, and "x.jpg.txt" ends in another one. "._IMG_1.jpg" does end in an image extension
    // and is listed, although its name starts with a dot.
    for (const char* f :
         {"img10.png", "img2.png", "Img1.png", "IMG_1.JPG", ".jpg", "jpg", "._IMG_1.jpg",
          "song.MP3", "b.flac", "a.wav", "notes.txt", "clip.mp4", "x.jpg.txt"}) {
      dir.write(f, "");
    }
    // Directories are left out even when named like an image, and deep.png shows that subfolders
    // aren't searched.
    fs::create_directory(dir / "photos.jpg");
    fs::create_directory(dir / "sub");
    dir.write("sub/deep.png", "");
    other.write("far.gif", "");
    // Of the three links only this one is listed, since it leads to a regular file; the others
    // lead to nothing and to a folder.
    fs::create_symlink(other / "far.gif", dir / "zlink.gif");
    fs::create_symlink(other / "none.png", dir / "dead.png");
    fs::create_directory_symlink(other.path(), dir / "dirlink.png");
  }
  TempDir dir, other;
  Harness h;
};

TEST_F(MediaListTest, ListsImagesOfTheFolderOrOfAFileInIt) {
  // Case is ignored and numbers compare by value, so 1, 2, 10 follow each other; "IMG_1.JPG" comes
  // after them because a digit sorts before "_".
  const std::vector<std::string> expected = {"._IMG_1.jpg", "Img1.png",  "img2.png",
                                             "img10.png",   "IMG_1.JPG", "zlink.gif"};
  // A file's path stands for its folder, and the file itself need not exist.
  for (const auto& p : {dir.path(), dir / "img2.png", dir / "missing.png"}) {
    auto list = Harness::json_of(h.invoke("list_image_files", {{"path", p.string()}}));
    EXPECT_EQ(names_of(list), expected) << p;
  }
  // Looks at the raw text this time: the brace straight after the name shows that images carry no
  // duration key at all, not even a null one.
  auto r = h.invoke("list_image_files", {{"path", dir.path().string()}});
  ASSERT_TRUE(r.ok());
  // Links keep their own path; no duration for images.
  EXPECT_NE(std::get<JsonAnswer>(*r).text.find("{\"path\":\"" + (dir / "zlink.gif").string() +
                                               "\",\"name\":\"zlink.gif\"}"),
            std::string::npos);
}

TEST_F(MediaListTest, ListsAudioWithNullDurations) {
  auto r = h.invoke("list_audio_files", {{"path", (dir / "song.MP3").string()}});
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string& text = std::get<JsonAnswer>(*r).text;
  EXPECT_EQ(text, "[{\"path\":\"" + (dir / "a.wav").string() +
                      "\",\"name\":\"a.wav\",\"duration\":null},{\"path\":\"" +
                      (dir / "b.flac").string() +
                      "\",\"name\":\"b.flac\",\"duration\":null},{\"path\":\"" +
                      (dir / "song.MP3").string() + "\",\"name\":\"song.MP3\",\"duration\":null}]");
}

TEST_F(MediaListTest, AnswersFolderErrors) {
  const std::string no_folder =
      localized({"Couldn't determine the folder", "フォルダを特定できません"});
  const std::string not_found = localized({"Folder not found", "フォルダが見つかりません"});
  // The first two paths have no folder part to go by. The last one's parent is img2.png, a regular
  // file, which is answered like a missing folder.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", no_folder},
      {"a.jpg", no_folder},
      {"/missing-folder-x/a.jpg", not_found},
      {(dir / "img2.png/x.png").string(), not_found}};
  for (const auto& [path, message] : cases) {
    auto r = h.invoke("list_audio_files", {{"path", path}});
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), message) << path;
  }
  // The root has no parent but is a folder itself, so it is listed. Its contents depend on the
  // machine and aren't checked.
  auto root = list_media_folder("/", &is_image_extension);
  EXPECT_TRUE(root.ok());
}

// An application whose open dialog answers what the test scripts.
class ScriptedDialogApp : public HeadlessApp {
 public:
  ScriptedDialogApp() : HeadlessApp(nullptr) {}
  Result<std::optional<std::string>> pick_file(const std::string& parent_label,
                                               const std::string& title,
                                               const std::vector<FileFilter>& filters) override {
    seen_parent = parent_label;
    seen_title = title;
    seen_filters = filters;
    return answer;
  }
  // Has three outcomes: an error when the dialog fails, an unset value when the user cancels, and
  // a string when something is picked. It starts out as cancelled.
  Result<std::optional<std::string>> answer = std::optional<std::string>();
  std::string seen_parent, seen_title;
  std::vector<FileFilter> seen_filters;
};

TEST(PickMediaFile, ShowsTheFourFiltersInOrder) {
  ScriptedDialogApp app;
  auto cancelled = pick_media_file_dialog(app, "player-2");
  ASSERT_TRUE(cancelled.ok());
  EXPECT_FALSE(cancelled->has_value());
  EXPECT_EQ(app.seen_parent, "player-2");
  EXPECT_EQ(app.seen_title, localized({"Open video / audio / image", "動画 / 音声 / 画像を開く"}));
  // Stops the test here on a wrong count, as the lines below index the filters.
  ASSERT_EQ(app.seen_filters.size(), 4u);
  EXPECT_EQ(app.seen_filters[0].name, localized({"Media", "メディア"}));
  EXPECT_EQ(app.seen_filters[1].name, localized({"Images", "画像"}));
  EXPECT_EQ(app.seen_filters[2].name, localized({"Audio", "音声"}));
  EXPECT_EQ(app.seen_filters[3].name, localized({"Video", "動画"}));
  const auto& media = app.seen_filters[0].extensions;
  // 14 video, 9 audio and 9 image extensions in that order, so audio starts at index 14 and images
  // at 14 + 9 = 23.
  ASSERT_EQ(media.size(), 32u);
  EXPECT_EQ(media.front(), "mp4");
  EXPECT_EQ(media[14], "mp3");
  EXPECT_EQ(media[23], "jpg");
  EXPECT_EQ(media.back(), "avif");
  EXPECT_EQ(app.seen_filters[1].extensions,
            (std::vector<std::string>{"jpg", "jpeg", "png", "webp", "gif", "svg", "heic", "heif",
                                      "avif"}));
  EXPECT_EQ(
      app.seen_filters[2].extensions,
      (std::vector<std::string>{"mp3", "m4a", "aac", "wav", "flac", "ogg", "oga", "opus", "wma"}));
  EXPECT_EQ(app.seen_filters[3].extensions.size(), 14u);
  // Ties the dialog to the kind predicates: an extension offered here but unknown to them would
  // let the user pick a file that isn't taken for media.
  for (const auto& f : app.seen_filters) {
    for (const auto& e : f.extensions) {
      EXPECT_TRUE(is_video_extension(e) || is_audio_extension(e) || is_image_extension(e)) << e;
    }
  }
}

TEST(PickMediaFile, AnswersPathsAndTurnsFileUrlsIntoPaths) {
  ScriptedDialogApp app;
  // In a file URL "%20" becomes a space, while "%E9" becomes a lone byte that isn't valid UTF-8
  // and is refused. A URL of another scheme has no local path to give.
  const std::vector<std::pair<std::string, Result<std::optional<std::string>>>> cases = {
      {"/home/u/a b.mp4", std::optional<std::string>("/home/u/a b.mp4")},
      {"file:///home/u/a%20b.mp4", std::optional<std::string>("/home/u/a b.mp4")},
      {"https://example.com/a.mp4", err(localized({"Couldn't resolve the selected file path",
                                                   "選択したファイルパスを解決できません"}))},
      // A name that isn't text, given as it is or as a file URL.
      {"/home/u/caf\xe9.mp4", err(localized(kInvalidPath))},
      {"file:///home/u/caf%E9.mp4", err(localized(kInvalidPath))},
  };
  for (const auto& [picked, expected] : cases) {
    app.answer = std::optional<std::string>(picked);
    auto r = pick_media_file_dialog(app, "main");
    // Must stop on a mismatch: the branches below read the value or the error of both results,
    // judging by only one of them.
    ASSERT_EQ(r.ok(), expected.ok()) << picked;
    if (r.ok()) {
      EXPECT_EQ(*r, *expected) << picked;
    } else {
      EXPECT_EQ(r.error(), expected.error()) << picked;
    }
  }
  app.answer = err("the dialog broke");
  auto r = pick_media_file_dialog(app, "main");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the dialog broke");
}

}  // namespace
}  // namespace mv
