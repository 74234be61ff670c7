/*
 * Checks how a typed save path gets its extension and where a save dialog opens. The naming cases
 * pass a path, a filter list and a selected index, and compare the whole returned string. The
 * starting cases look at the filter index, folder and file name chosen for a suggestion. The
 * folder checks rely on environment variables and on folders made along the way in a temporary
 * home, so their steps must stay in order.
 */
#include "shell/save_name.h"

#include <gtest/gtest.h>

#include "support/media_fixture.h"
#include "support/test_support.h"

namespace {

using mv::FileFilter;
using mv::shell::save_dialog_start;
using mv::shell::save_name_for_filter;

const std::vector<FileFilter> kPngJpeg = {{"PNG", {"png"}}, {"JPEG", {"jpg", "jpeg"}}};
const std::vector<FileFilter> kPng = {{"PNG", {"png"}}};
const std::vector<FileFilter> kJpeg = {{"JPEG", {"jpg", "jpeg"}}};
const std::vector<FileFilter> kVideo = {{"Video", {"avi", "mp4", "m4v", "webm", "mov", "mkv"}}};

TEST(SaveNameForFilter, KeepsTheDialogsOwnExtensionsAndNeverDoublesOne) {
  struct Case {
    const char* typed;
    std::vector<FileFilter> filters;
    int selected;
    const char* written;
  };
  // A wildcard and an empty extension list offer nothing concrete to add, so any.name comes back
  // unchanged under both.
  const std::vector<FileFilter> any = {{"All", {"*"}}};
  const std::vector<FileFilter> none = {{"All", {}}};
  // A selected index outside the list, such as -1 or 3 against the one-entry kPng, leaves the
  // typed path alone.
  const std::vector<Case> cases = {
      {"/d/out", kPng, 0, "/d/out.png"},
      {"/d/x.png", kPng, 0, "/d/x.png"},
      {"/d/x.PNG", kPng, 0, "/d/x.PNG"},
      {"/d/photo.JPG", kJpeg, 0, "/d/photo.JPG"},
      // Another filter's extension stays: the caller writes by the name.
      {"/d/photo_crop_10x10.jpg", kPngJpeg, 0, "/d/photo_crop_10x10.jpg"},
      {"/d/photo.png", kPngJpeg, 1, "/d/photo.png"},
      // A media extension the dialog does not offer is replaced, never doubled.
      {"/d/x.webp", kPng, 0, "/d/x.png"},
      {"/d/photo.png", kJpeg, 0, "/d/photo.jpg"},
      {"/d/clip.wmv", kVideo, 0, "/d/clip.avi"},
      // Other dots are part of the name.
      {"/d/episode 1.5", kPng, 0, "/d/episode 1.5.png"},
      {"/d/notes.v2", kPng, 0, "/d/notes.v2.png"},
      {"/d/.png", kPng, 0, "/d/.png.png"},
      {"/d/out.", kPng, 0, "/d/out.png"},
      {"/d.dir/out", kPng, 0, "/d.dir/out.png"},
      {"/d/any.name", any, 0, "/d/any.name"},
      {"/d/any.name", none, 0, "/d/any.name"},
      {"/d/x.webp", kPng, -1, "/d/x.webp"},
      {"/d/x.webp", kPng, 3, "/d/x.webp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(save_name_for_filter(c.typed, c.filters, c.selected), c.written)
        << c.typed << " under " << c.selected;
  }
}

TEST(SaveDialogStart, StartsOnTheFilterOfTheSuggestedName) {
  struct Case {
    const char* suggested;
    std::vector<FileFilter> filters;
    int filter;
  };
  // Matching ignores letter case, and index 0 is the answer when no filter matches or the list is
  // empty.
  const std::vector<Case> cases = {
      {"photo02_crop_1000x1000.jpg", kPngJpeg, 1},
      {"photo02_crop_1000x1000.JPEG", kPngJpeg, 1},
      {"photo_crop_10x10.png", kPngJpeg, 0},
      {"capture_0-00-01.png", kPngJpeg, 0},
      {"no extension", kPngJpeg, 0},
      {"clip_trim.mp4", kVideo, 0},
      {"study-log-2026-12-15.csv", {{"CSV", {"csv"}}}, 0},
      {"x.png", {}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(save_dialog_start(c.suggested, c.filters).filter, c.filter) << c.suggested;
  }
}

// The folder the dialog opens in: the suggestion's own when it exists, else Documents, else home.
TEST(SaveDialogStart, OpensInTheSuggestionsFolderElseDocumentsElseHome) {
  mv::test::TempDir home;
  std::filesystem::create_directories(home / "media");
  mv::test::ScopedEnv home_env{"HOME", home.path().string()};
  // With this unset, user-dirs.dirs is looked up under HOME's .config, where the last step writes
  // it.
  mv::test::ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};
  const std::string media = (home / "media").string();
  const std::string documents = (home / "Documents").string();

  auto start = save_dialog_start(media + "/clip_trim.mp4", kVideo);
  EXPECT_EQ(start.folder, media);
  EXPECT_EQ(start.name, "clip_trim.mp4");
  // No Documents folder yet: home.
  EXPECT_EQ(save_dialog_start("study-log.csv", {}).folder, home.path().string());
  std::filesystem::create_directories(documents);
  // A bare name, an absolute folder that isn't there and a relative path each fall back to
  // Documents, which exists from here on.
  for (const char* suggested : {"study-log.csv", "/gone/clip_trim.mp4", "relative/clip.mp4"}) {
    EXPECT_EQ(save_dialog_start(suggested, kVideo).folder, documents) << suggested;
  }
  EXPECT_EQ(save_dialog_start("study-log.csv", {}).name, "study-log.csv");
  // user-dirs.dirs names another Documents folder.
  std::filesystem::create_directories(home / "Dokumente");
  home.write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(save_dialog_start("study-log.csv", {}).folder, (home / "Dokumente").string());
}

}  // namespace
