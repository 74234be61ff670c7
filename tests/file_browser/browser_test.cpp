/*
 * Checks the commands behind a file browser: listing a folder, listing favourite places and
 * volumes, finding the desktop, and granting access to a video. Each test builds a small tree in
 * temporary folders, calls a command through the dispatcher or its function directly, and compares
 * either the parsed answer or the exact JSON text. Places depend on HOME, the XDG settings and a
 * list of volume roots, so those tests override the environment before asking. Listings and grants
 * are tied together: a successful listing records its folder in the harness's app, and a failed
 * one records nothing.
 */
#include "file_browser/browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "core/messages.h"
#include "core/text.h"
#include "file_browser/name_order.h"
#include "platform/process.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::Harness;
using test::TempDir;

using test::ScopedEnv;

// The answer's JSON text exactly as the page receives it (key order included).
std::string raw_text(const Result<Answer>& answer) {
  // An error becomes text that isn't valid JSON, so a test that parses the answer fails there
  // instead of comparing an empty result.
  if (!answer) return "ERR " + answer.error();
  return std::get<JsonAnswer>(*answer).text;
}

std::string msg(const Msg& m) {
  return localized(m);
}

// Names and kinds of a listing, in order.
std::vector<std::string> names_of(const json& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing["entries"]) {
    // Joining kind and name lets one comparison check the order, the names and the kinds together.
    out.push_back(e["kind"].get<std::string>() + ":" + e["name"].get<std::string>());
  }
  return out;
}

// A folder with every kind of entry the listing has to tell apart.
class BrowserListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // b.mov is a folder with a video's extension, so the kind has to come from the file system and
    // not from the name.
    for (const char* d : {"10", "9", "A", "b.mov", ".hidden", "DESKTOP.INI"}) {
      fs::create_directory(dir / d);
    }
    for (const char* f : {"a.png", "B.png", "data.csv", "notes.TXT", "pack.zip", "arrow.cur",
                          ".secret.png", "Thumbs.db", "noext", "a."}) {
      dir.write(f, "");
    }
    dir.write("clip.mp4", "12345");
    // The link targets live in a second folder, so they can appear in the listing only through
    // their links.
    fs::create_directory(other / "target");
    other.write("far.mkv", "1234567");
    fs::create_directory_symlink(other / "target", dir / "linked");
    fs::create_symlink(other / "far.mkv", dir / "link.mkv");
    fs::create_symlink(other / "missing.mp4", dir / "dead.mp4");
    // A named pipe passes the extension test but isn't a regular file, and opening one for reading
    // can block until a writer comes. It must be left out.
    ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
  }

  TempDir dir, other;
  Harness h;
};

TEST_F(BrowserListingTest, ListsFoldersThenBrowserFilesInNaturalOrder) {
  const std::string text = raw_text(h.invoke("list_browser_dir", {{"path", dir.path().string()}}));
  auto listing = json::parse(text);
  // Digits compare as numbers, so 9 comes before 10, and letters compare without case, so a.png,
  // arrow.cur and B.png follow each other. Left out are the hidden names, DESKTOP.INI and
  // Thumbs.db, names without a supported extension, the dead link and the pipe.
  EXPECT_EQ(names_of(listing),
            (std::vector<std::string>{"dir:9", "dir:10", "dir:A", "dir:b.mov", "dir:linked",
                                      "file:a.png", "file:arrow.cur", "file:B.png", "file:clip.mp4",
                                      "file:link.mkv", "file:notes.TXT", "file:pack.zip"}));
  EXPECT_EQ(listing["path"], dir.path().string());
  EXPECT_EQ(listing["parent"], dir.path().parent_path().string());
  const auto& entries = listing["entries"];
  // Keys in the order the pages expect.
  EXPECT_EQ(text.substr(0, 9), "{\"path\":\"");
  EXPECT_NE(text.find("\"parent\":\"" + dir.path().parent_path().string() + "\",\"entries\":[{"),
            std::string::npos);
  EXPECT_NE(text.find("{\"path\":\"" + (dir / "9").string() +
                      "\",\"name\":\"9\",\"kind\":\"dir\",\"size_bytes\":null}"),
            std::string::npos);
  EXPECT_NE(text.find("{\"path\":\"" + (dir / "clip.mp4").string() +
                      "\",\"name\":\"clip.mp4\",\"kind\":\"file\",\"size_bytes\":5}"),
            std::string::npos);
  // Five folders come first, so index 9 is the fifth file, link.mkv.
  EXPECT_EQ(entries[9]["size_bytes"], 7);  // the link's target
  // The comparison is with the whole set: the folder is granted as it was asked for, and the
  // target of the linked folder is not.
  EXPECT_EQ(h.app.granted_folders(), std::set<std::string>{dir.path().string()});
}

TEST_F(BrowserListingTest, ShowsHiddenNamesOnlyWhenAsked) {
  // An explicit null has to behave like false.
  for (const json& hidden : {json(false), json(nullptr)}) {
    auto listing = Harness::json_of(
        h.invoke("list_browser_dir", {{"path", dir.path().string()}, {"showHidden", hidden}}));
    // The colon is the separator added by names_of, so ":." means a name that starts with a dot.
    for (const auto& name : names_of(listing)) EXPECT_EQ(name.find(":."), std::string::npos);
  }
  auto listing = Harness::json_of(
      h.invoke("list_browser_dir", {{"path", dir.path().string()}, {"showHidden", true}}));
  auto names = names_of(listing);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"dir:.hidden", "dir:9", "dir:10"}));
  // DESKTOP.INI has no leading dot but counts as hidden too, by its name.
  EXPECT_NE(std::find(names.begin(), names.end(), "dir:DESKTOP.INI"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "file:.secret.png"), names.end());
}

TEST_F(BrowserListingTest, KeepsTheGivenPathAndNamesInvalidBytesAsReplacement) {
  dir.write("bad\xFF.png", "x");
  dir.write("q\"\\\n\x01\x7F\t.png", "");
  const std::string slashed = dir.path().string() + "/";
  // The given path keeps its trailing slash in the answer. The parent is still the folder above,
  // and entry paths must not get a second slash.
  const std::string text = raw_text(h.invoke("list_browser_dir", {{"path", slashed}}));
  // The same text the JSON writer makes of it.
  EXPECT_EQ(ordered_json::parse(text).dump(), text);
  auto listing = json::parse(text);
  EXPECT_EQ(listing["path"], slashed);
  EXPECT_EQ(listing["parent"], dir.path().parent_path().string());
  // EF BF BD is the UTF-8 form of U+FFFD, which stands in for the invalid byte FF. After five
  // folders come a.png, arrow.cur and B.png, which makes this index 8.
  EXPECT_EQ(listing["entries"][8]["name"], "bad\xEF\xBF\xBD.png");
  EXPECT_EQ(listing["entries"][8]["path"], slashed + "bad\xEF\xBF\xBD.png");
  EXPECT_EQ(listing["entries"][13]["name"], "q\"\\\n\x01\x7F\t.png");
}

// Folder names that are not plain ASCII (valid UTF-8, invalid bytes, characters JSON escapes)
// and listings large enough to be read and written in slices, or read in enough batches that
// their sorted runs take several rounds to merge: every entry's path is the repaired folder path
// and name, in natural order of the raw names, as the JSON writer writes it.
TEST(BrowserListing, AnswersPathsUnderAnyFolderName) {
  struct Case {
    std::string folder;
    int files;
  };
  // The folder names cover valid UTF-8, invalid bytes, and characters that JSON has to escape. The
  // file counts range from 30, a small listing, to 12000, the case with the most batches to merge.
  const std::vector<Case> cases = {{"\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9", 5000},
                                   {"bad\xFF\xC3", 30},
                                   {"q\"uote\\ \x01\t", 4200},
                                   {"many", 12000}};
  for (const auto& c : cases) {
    TempDir base;
    const fs::path dir = base / c.folder;
    fs::create_directory(dir);
    std::vector<std::string> dirs, files;
    std::map<std::string, std::size_t> sizes;
    for (int i = 0; i < c.files; ++i) {
      // 7919 is a prime that divides none of the counts, so i * 7919 % files visits each number
      // once in scattered order. With 30 files it starts 0, 29, 28. Names are therefore unique and
      // aren't created in sorted order.
      const std::string n = std::to_string(i * 7919 % c.files);
      const char* forms[] = {"clip ", "\xC3\xA9t\xC3\xA9 ", "\xFF", "Clip_"};
      files.push_back(forms[i % 4] + n + (i % 2 ? ".mp3" : ".PNG"));
      sizes[files.back()] = static_cast<std::size_t>(i % 3);
      std::ofstream(dir / files.back()) << std::string(sizes[files.back()], 'x');
    }
    for (int i = 0; i < 12; ++i) {
      dirs.push_back((i % 2 ? "d\xC3\xA9" : "D") + std::to_string(i));
      fs::create_directory(dir / dirs.back());
    }
    // The expected order comes from the raw names, before invalid bytes are replaced. Sorting the
    // repaired names could give another order, since different bytes turn into the same
    // replacement character.
    std::sort(dirs.begin(), dirs.end(), natural_name_less);
    std::sort(files.begin(), files.end(), natural_name_less);

    Harness h;
    const std::string text = raw_text(h.invoke("list_browser_dir", {{"path", dir.string()}}));
    // Writing the parsed text again must give the same bytes, which checks escaping and spacing
    // without spelling out thousands of entries. ordered_json is needed because json would sort
    // the keys.
    ASSERT_EQ(ordered_json::parse(text).dump(), text) << c.folder;
    const auto listing = json::parse(text);
    EXPECT_EQ(listing["path"], lossy_utf8(dir.string()));
    const auto& entries = listing["entries"];
    ASSERT_EQ(entries.size(), dirs.size() + files.size()) << c.folder;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const bool is_dir = i < dirs.size();
      const std::string& raw = is_dir ? dirs[i] : files[i - dirs.size()];
      // Stops at the first wrong name, because one misplaced entry would shift the rest and repeat
      // the failure for each of them.
      ASSERT_EQ(entries[i]["name"], lossy_utf8(raw)) << c.folder << " #" << i;
      EXPECT_EQ(entries[i]["path"], lossy_utf8((dir / raw).string()));
      EXPECT_EQ(entries[i]["kind"], is_dir ? "dir" : "file");
      EXPECT_EQ(entries[i]["size_bytes"], is_dir ? json(nullptr) : json(sizes.at(raw)));
    }
  }
}

TEST(BrowserListing, AnswersFolderErrors) {
  TempDir dir;
  Harness h;
  auto file = dir.write("a.png", "");
  // A regular file and a missing path get the same message, and neither leaves a grant behind.
  for (const std::string& p : {file.string(), (dir / "missing").string()}) {
    auto r = h.invoke("list_browser_dir", {{"path", p}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), msg({"Folder not found", "フォルダが見つかりません"}));
  }
  EXPECT_TRUE(h.app.granted_folders().empty());
  auto root = Harness::json_of(h.invoke("list_browser_dir", {{"path", "/"}}));
  // The root has no folder above it, so its parent is null rather than "/" again.
  EXPECT_EQ(root["parent"], nullptr);
  auto top = read_browser_dir("/tmp", false);
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top->parent, "/");
}

// A large folder (read in several slices) while other entries vanish and come back as files
// or folders: every listing answers, keeps the steady entries, and stays folders-then-files in
// natural order.
TEST(BrowserListing, AnswersWhileEntriesVanishOrChangeKind) {
  TempDir dir;
  constexpr int kFiles = 4500, kFolders = 100, kChurned = 40;
  for (int i = 0; i < kFiles; ++i)
    dir.write("Keep " + std::to_string(i * 7919 % kFiles) + ".mp3", "abc");
  for (int i = 0; i < kFolders; ++i) fs::create_directory(dir / ("keep dir " + std::to_string(i)));
  std::atomic<bool> stop{false};
  std::jthread churn([&] {
    // Entries go through three states: a folder in rounds 0, 3 and so on, a file in the next
    // round, and missing in the one after. The listing can meet a name in any state, or see it
    // change between reading the name and looking it up.
    for (int round = 0; !stop; ++round) {
      for (int k = 0; k < kChurned && !stop; ++k) {
        const fs::path p = dir / ("churn " + std::to_string(k) + ".mp4");
        std::error_code ec;
        // The error_code overloads keep a failed removal or creation from throwing, which inside a
        // thread would end the whole test program.
        fs::remove_all(p, ec);
        if (round % 3 == 0) fs::create_directory(p, ec);
        if (round % 3 == 1) std::ofstream(p) << "12";
      }
    }
  });
  auto by_name = [](const BrowserEntry& a, const BrowserEntry& b) {
    return natural_name_less(a.name, b.name);
  };
  for (int i = 0; i < 8; ++i) {
    auto listing = read_browser_dir(dir.path().string(), false);
    ASSERT_TRUE(listing) << listing.error();
    const auto& entries = listing->entries;
    // The first entry that isn't a folder is taken as the border. If all entries after it are
    // files, the two kinds aren't mixed, and each part can be checked for order by itself.
    const auto files = std::find_if(entries.begin(), entries.end(),
                                    [](const BrowserEntry& e) { return !e.is_dir; });
    EXPECT_TRUE(std::all_of(files, entries.end(), [](const BrowserEntry& e) { return !e.is_dir; }));
    EXPECT_TRUE(std::is_sorted(entries.begin(), files, by_name));
    EXPECT_TRUE(std::is_sorted(files, entries.end(), by_name));
    int kept_files = 0, kept_folders = 0;
    for (const auto& e : entries) {
      EXPECT_EQ(e.path, (dir / e.name).string());
      // The case matters here: "Keep " is the prefix of the steady files and "keep dir " that of
      // the steady folders.
      if (e.name.starts_with("Keep ")) {
        ++kept_files;
        EXPECT_EQ(e.size_bytes, std::optional<std::uint64_t>(3));
      } else if (e.name.starts_with("keep dir ")) {
        ++kept_folders;
        EXPECT_TRUE(e.is_dir);
      } else {
        ASSERT_TRUE(e.name.starts_with("churn ")) << e.name;
        // The file may be seen after it was created but before its two bytes are written, or have
        // no size at all, so anything up to 2 is accepted.
        if (!e.is_dir) EXPECT_LE(e.size_bytes.value_or(0), 2u);
      }
    }
    EXPECT_EQ(kept_files, kFiles);
    EXPECT_EQ(kept_folders, kFolders);
  }
  // The thread's loop watches this flag, so it has to be set before the jthread joins on leaving
  // the scope.
  stop = true;
}

TEST(BrowserListing, ReportsAFolderThatCannotBeRead) {
  // Root can read a folder whatever its mode, so the step has to run as another user, and only
  // root can switch to one.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the step as another user";
  TempDir dir;
  fs::create_directory(dir / "locked");
  ::chmod((dir / "locked").c_str(), 0700);
  ::chmod(dir.path().c_str(), 0755);
  // The parent folder was opened to others with 0755, so the refusal comes from the locked folder
  // itself. LANGUAGE=en fixes the message to English, which allows the exact comparison below.
  auto run = platform::run_captured({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     "env", "LANGUAGE=en", MIRAVANE_INVOKE_PATH, "list_browser_dir",
                                     json({{"path", (dir / "locked").string()}}).dump()});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->out, "ERR Couldn't read the folder: Permission denied (os error 13)\n");
}

// A home folder with user-dirs entries, some missing, one turned off.
class PlacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home / "Schreibtisch");
    fs::create_directories(home / "Downloads");
    fs::create_directories(home / "Bilder");
    fs::create_directories(videos / "v");
    // Dokumente and Alt are never created. The second pictures line has to override the first, and
    // a music folder set to $HOME/ itself means that this favourite is turned off.
    home.write(".config/user-dirs.dirs",
               "# written by xdg-user-dirs-update\n"
               "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
               "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
               "XDG_PICTURES_DIR=\"$HOME/Alt\"\n"
               "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
               "XDG_MUSIC_DIR=\"$HOME/\"\n"
               "XDG_VIDEOS_DIR=\"" +
                   (videos / "v").string() + "\"\n");
  }

  TempDir home, videos, vol1, vol2;
  // These members read the paths of the folders above, so they have to be declared after them.
  // Unsetting XDG_CONFIG_HOME makes the lookup fall back to .config in the temporary home.
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv roots_env{"MIRAVANE_TEST_VOLUME_ROOTS",
                      vol1.path().string() + ":" + vol2.path().string()};
  Harness h;
};

TEST_F(PlacesTest, ListsFavouritesFromUserDirsThenVolumes) {
  // The two roots share the name usb and have Data and data, which differ only in case. The hidden
  // folder and the plain file must not be listed as volumes.
  for (const char* d : {"usb", "Data", ".hidden"}) fs::create_directory(vol1 / d);
  vol1.write("file.txt", "");
  for (const char* d : {"data", "usb", "alpha"}) fs::create_directory(vol2 / d);
  fs::create_directory_symlink(vol2 / "alpha", vol2 / "zlink");

  const std::string text = raw_text(h.invoke("list_browser_places"));
  EXPECT_EQ(text.substr(0, 45), "{\"platform\":\"linux\",\"places\":[{\"id\":\"desktop\"");
  auto places = json::parse(text);
  EXPECT_EQ(places["platform"], "linux");
  const auto& p = places["places"];
  // Six favourites, which stay in the list even when unavailable, and six volumes.
  ASSERT_EQ(p.size(), 12u);
  // An empty path stands for a favourite that is listed but has no folder: its path is null and
  // available is false.
  auto fav = [&](int i, const char* id, std::optional<fs::path> path) {
    EXPECT_EQ(p[i]["id"], id);
    EXPECT_EQ(p[i]["group"], "favorites");
    EXPECT_EQ(p[i]["available"], path.has_value()) << id;
    EXPECT_EQ(p[i]["path"], path ? json(path->string()) : json(nullptr)) << id;
  };
  fav(0, "desktop", home / "Schreibtisch");
  fav(1, "downloads", home / "Downloads");  // no entry: the usual name
  fav(2, "documents", std::nullopt);        // named but missing
  fav(3, "pictures", home / "Bilder");      // the last line wins
  fav(4, "music", std::nullopt);            // turned off
  fav(5, "movies", videos / "v");
  EXPECT_EQ(p[0]["label"], msg({"Desktop", "デスクトップ"}));
  EXPECT_EQ(p[5]["label"], msg({"Movies", "ムービー"}));
  EXPECT_NE(text.find("\"label\":\"" + p[0]["label"].get<std::string>() + "\",\"path\":\"" +
                      (home / "Schreibtisch").string() +
                      "\",\"group\":\"favorites\",\"available\":true}"),
            std::string::npos);

  std::vector<std::string> ids, paths;
  for (size_t i = 6; i < p.size(); ++i) {
    ids.push_back(p[i]["id"]);
    paths.push_back(p[i]["path"]);
    EXPECT_EQ(p[i]["group"], "devices");
    EXPECT_EQ(p[i]["available"], true);
  }
  // Equal names under case folding keep the roots' order; the same name twice stays unique.
  EXPECT_EQ(ids, (std::vector<std::string>{"volume-alpha", "volume-Data", "volume-data",
                                           "volume-usb", "volume-usb-2", "volume-zlink"}));
  // Data lies under the first root and data under the second, so their order shows which root was
  // read first.
  EXPECT_EQ(paths[1], (vol1 / "Data").string());
  EXPECT_EQ(paths[2], (vol2 / "data").string());
  // A link to a folder counts as a volume and keeps its own name rather than its target's.
  EXPECT_EQ(p[11]["label"], "zlink");
}

TEST_F(PlacesTest, BlankPathListsTheDesktopElseHome) {
  home.write("Schreibtisch/x.png", "");
  // U+3000 is the ideographic space, so a path counts as blank by Unicode whitespace and not just
  // by ASCII.
  auto listing = Harness::json_of(h.invoke("list_browser_dir", {{"path", " \t\u3000"}}));
  EXPECT_EQ(listing["path"], (home / "Schreibtisch").string());
  EXPECT_EQ(listing["entries"].size(), 1u);
  EXPECT_EQ(Harness::json_of(h.invoke("get_desktop_path")), (home / "Schreibtisch").string());

  // user-dirs.dirs still names this folder. Once it is gone, both commands have to fall back to
  // the home folder rather than return a path that doesn't exist.
  fs::remove_all(home / "Schreibtisch");
  listing = Harness::json_of(h.invoke("list_browser_dir", {{"path", ""}}));
  EXPECT_EQ(listing["path"], home.path().string());
  EXPECT_EQ(Harness::json_of(h.invoke("get_desktop_path")), home.path().string());
}

// Without user-dirs.dirs every favourite is the XDG default folder of its kind.
TEST(Places, WithoutUserDirsTheXdgDefaultNamesServe) {
  TempDir home;
  for (const char* d : {"Desktop", "Downloads", "Documents", "Pictures", "Music", "Videos"})
    fs::create_directories(home / d);
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};
  // A root that doesn't exist adds no volumes and no error, which leaves exactly the six
  // favourites.
  ScopedEnv roots_env{"MIRAVANE_TEST_VOLUME_ROOTS", "/nonexistent-volumes"};
  Harness h;
  const auto places = Harness::json_of(h.invoke("list_browser_places"))["places"];
  ASSERT_EQ(places.size(), 6u);
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"desktop", "Desktop"},   {"downloads", "Downloads"}, {"documents", "Documents"},
      {"pictures", "Pictures"}, {"music", "Music"},         {"movies", "Videos"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(places[i]["id"], expected[i].first);
    EXPECT_EQ(places[i]["path"], (home / expected[i].second).string()) << expected[i].first;
    EXPECT_EQ(places[i]["available"], true) << expected[i].first;
  }
}

TEST(Places, UnknownHomeHasNoFavouritesAndNoDesktop) {
  ScopedEnv home_env{"HOME", "/nonexistent-home-for-test"};
  ScopedEnv roots_env{"MIRAVANE_TEST_VOLUME_ROOTS", "/nonexistent-volumes"};
  Harness h;
  auto places = Harness::json_of(h.invoke("list_browser_places"));
  ASSERT_EQ(places["places"].size(), 6u);
  for (const auto& p : places["places"]) {
    EXPECT_EQ(p["path"], nullptr);
    EXPECT_EQ(p["available"], false);
  }
  // With no usable home there is nothing to fall back to, so a blank listing path and the desktop
  // command give the same message.
  const std::string not_found =
      msg({"Desktop folder not found", "デスクトップフォルダが見つかりません"});
  auto r = h.invoke("get_desktop_path");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), not_found);
  r = h.invoke("list_browser_dir", {{"path", " "}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), not_found);
}

TEST(AllowVideo, GrantsTheFileAndItsFolder) {
  TempDir dir;
  Harness h;
  auto clip = dir.write("clip.mp4", "x");
  fs::create_symlink(clip, dir / "link.mp4");
  // A folder isn't accepted as a video. Both refusals come before the successful call, so the
  // check for empty grants covers them alone.
  for (const std::string& p : {dir.path().string(), (dir / "missing.mp4").string()}) {
    auto r = h.invoke("allow_video", {{"path", p}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), msg({"File not found", "ファイルが見つかりません"}));
  }
  EXPECT_TRUE(h.app.granted_files().empty());
  EXPECT_EQ(Harness::json_of(h.invoke("allow_video", {{"path", (dir / "link.mp4").string()}})),
            nullptr);
  // The grant names the link as it was given, not the file it points to, and the folder granted
  // with it is the one that holds the link.
  EXPECT_EQ(h.app.granted_files(), std::set<std::string>{(dir / "link.mp4").string()});
  EXPECT_EQ(h.app.granted_folders(), std::set<std::string>{dir.path().string()});
}

TEST(BrowserFiles, AcceptRegularMediaAndTheBrowsersOwnExtensions) {
  TempDir dir;
  for (const char* f : {"notes.TXT", "pack.zip", "arrow.Cur", "a.MP4", "data.csv", ".mp4", "a."}) {
    dir.write(f, "");
  }
  fs::create_directory(dir / "b.mov");
  fs::create_symlink(dir / "a.MP4", dir / "l.mkv");
  fs::create_symlink(dir / "none", dir / "dead.txt");
  // Extensions match without regard to case. The name .mp4 has no extension, since its only dot is
  // the first character, and that of "a." is empty. A link is judged by its own name and its
  // target's kind: l.mkv passes, while dead.txt has no target and fails.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"notes.TXT", true}, {"pack.zip", true},  {"arrow.Cur", true},   {"a.MP4", true},
      {"l.mkv", true},     {"data.csv", false}, {".mp4", false},       {"a.", false},
      {"b.mov", false},    {"dead.txt", false}, {"missing.png", false}};
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(is_browser_file(dir / name), expected) << name;
}

}  // namespace
}  // namespace mv
