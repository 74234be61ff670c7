// The program as a desktop user meets it: started from a terminal in the media's folder with
// relative names, and installed with its desktop entry and icon, then started as the entry
// starts it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "file_browser/media_kinds.h"
#include "platform/process.h"
#include "shell_gui/main_window_launch.h"
#include "support/app_script.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// What the main window shows once it has opened what it was started with.
const std::string kDesktopOpened = std::string(test::kLaunchBasics) + R"(
  const v = $("#video");
  const img = $("#image-view");
  const statuses = new Set([status()]);
  new MutationObserver(() => statuses.add(status()))
      .observe($("#status"), {childList: true, characterData: true, subtree: true});
  const source = (el) => decodeURIComponent((el.currentSrc || "").replace(/\?.*$/, ""));
  await until(() => (v.readyState >= 2 && source(v) !== "") ||
      (img.complete && img.naturalWidth > 0 && source(img) !== ""));
  return {ok: true, video: v.readyState >= 2 ? source(v) : "",
          image: img.naturalWidth > 0 ? source(img) : "", statuses: [...statuses]};
)";

// A name given from the launch folder plays, whatever "." and ".." it holds.
class DesktopLaunchTest : public test::MainWindowLaunch {};

TEST_F(DesktopLaunchTest, RelativeNamesFromTheLaunchFolderOpen) {
  const fs::path media = dir / "media";
  fs::create_directories(media / "sub");
  const std::string clip = (media / "clip.webm").string();
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=4",
                                "-c:v", "libvpx", "-deadline", "realtime", "-b:v", "50k", clip}));
  json r = launch(kDesktopOpened, {"./../sub/../clip.webm"}, "ja",
                  {"env", "-C", (media / "sub").string()});
  EXPECT_TRUE(r.value("video", "").ends_with(clip)) << r;
  for (const auto& shown : r["statuses"]) {
    const std::string text = shown.get<std::string>();
    EXPECT_EQ(text.find("absolute"), std::string::npos) << text;
    EXPECT_EQ(text.find("relative"), std::string::npos) << text;
  }
}

// The entry's keys, by name (the untranslated ones).
std::map<std::string, std::string> desktop_entry_keys(const fs::path& file) {
  std::map<std::string, std::string> keys;
  std::istringstream lines(test::read_file(file));
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos && line.find('[') > eq)
      keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

std::set<std::string> desktop_list_items(const std::string& list) {
  std::set<std::string> items;
  std::istringstream parts(list);
  for (std::string item; std::getline(parts, item, ';');) {
    if (!item.empty()) items.insert(item);
  }
  return items;
}

// Every type the desktop's MIME database gives a file name the app opens, by its extension.
std::set<std::string> desktop_openable_types() {
  std::set<std::string> types;
  std::istringstream lines(test::read_file("/usr/share/mime/globs2"));
  for (std::string line; std::getline(lines, line);) {
    // weight:type:glob
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (line.starts_with("#") || second == std::string::npos) continue;
    const std::string glob = line.substr(second + 1);
    if (!glob.starts_with("*.") || glob.find_first_of("*?[", 2) != std::string::npos) continue;
    const std::string ext = glob.substr(2);
    if (is_video_extension(ext) || is_audio_extension(ext) || is_image_extension(ext)) {
      types.insert(line.substr(first + 1, second - first - 1));
    }
  }
  return types;
}

std::string desktop_run_text(const std::vector<std::string>& argv, bool* succeeded) {
  auto run = platform::run_captured(argv);
  *succeeded = run.ok() && run->status.success();
  return run.ok() ? run->out + run->err : run.error();
}

// `cmake --install` into a folder of its own puts the program, what it loads and its resources
// there, with a desktop entry that desktop-file-validate accepts, that opens every media type the
// app opens, and an icon in the theme's folders; started as the entry starts it (by name, with a
// file named from its folder), the installed program shows the picture.
TEST(DesktopInstall, TheProgramItsEntryAndIconInstallAndOpenAFile) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
  test::TempDir dir;
  for (const char* d : {"data", "cache", "runtime", "pictures"}) fs::create_directories(dir / d);
  chmod((dir / "runtime").c_str(), 0700);
  const fs::path prefix = dir / "prefix";
  bool ok = false;
  std::string said = desktop_run_text(
      {MIRAVANE_CMAKE_COMMAND, "--install", MIRAVANE_BUILD_DIR, "--prefix", prefix.string()}, &ok);
  ASSERT_TRUE(ok) << said;

  for (const char* program : {"bin/miravane", "bin/miravane-model-check"}) {
    EXPECT_EQ(::access((prefix / program).c_str(), X_OK), 0) << program;
    // What it loads resolves inside the prefix or the system, never in the build folder.
    const std::string linked = desktop_run_text({"ldd", (prefix / program).string()}, &ok);
    EXPECT_TRUE(ok) << linked;
    EXPECT_EQ(linked.find("not found"), std::string::npos) << program << "\n" << linked;
    const std::string library = "libmiravane_openmp_wait_policy.so => ";
    const auto at = linked.find(library);
    ASSERT_NE(at, std::string::npos) << program << "\n" << linked;
    const auto start = at + library.size();
    const fs::path loaded = linked.substr(start, linked.find(' ', start) - start);
    EXPECT_EQ(fs::weakly_canonical(loaded),
              fs::weakly_canonical(prefix / "lib/miravane/libmiravane_openmp_wait_policy.so"))
        << program << "\n"
        << linked;
  }
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/miravane/extension/manifest.json"));
  EXPECT_FALSE(fs::is_empty(prefix / "share/miravane/sample"));
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor/scalable/apps/miravane.svg"));

  const fs::path entry = prefix / "share/applications/miravane.desktop";
  said = desktop_run_text({"desktop-file-validate", entry.string()}, &ok);
  EXPECT_TRUE(ok) << said;
  EXPECT_EQ(said.find("error"), std::string::npos) << said;
  EXPECT_EQ(said.find("warning"), std::string::npos) << said;
  auto keys = desktop_entry_keys(entry);
  EXPECT_EQ(keys["Exec"], "miravane %F");
  EXPECT_EQ(keys["Icon"], "miravane");
  EXPECT_EQ(keys["Categories"], "AudioVideo;Player;Education;");
  const auto listed = desktop_list_items(keys["MimeType"]);
  const auto needed = desktop_openable_types();
  EXPECT_TRUE(needed.contains("video/webm") && needed.contains("image/heif")) << needed.size();
  for (const auto& type : needed) EXPECT_TRUE(listed.contains(type)) << type;

  // Started by name from the installed folder, in the picture's folder, as a terminal user or
  // the entry (through the search path) starts it.
  const std::string picture = (dir / "pictures" / "b.png").string();
  ASSERT_TRUE(test::make_media(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=1", "-frames:v", "1", picture}));
  auto script = dir.write("script.js", kDesktopOpened);
  const char* path = std::getenv("PATH");
  auto app = test::run_app_script(
      dir,
      {"env", "-C", (dir / "pictures").string(), "-u", "MIRAVANE_TEST_RESOURCE_DIR",
       "PATH=" + (prefix / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"), "timeout", "-k",
       "10", "240", "miravane", "--test-script=" + script.string(), "--test-view=main", "b.png"},
      "en");
  EXPECT_EQ(app.code, 0) << app.out << app.errors;
  EXPECT_TRUE(app.result.value("image", "").ends_with(picture)) << app.out << app.errors;
}

}  // namespace
