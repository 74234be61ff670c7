// The main window as a desktop user handles it, in the real application under X: a double-click
// that enters a folder opens nothing in it, a failed trim says its cause on the status line with
// ffmpeg's log opened on demand, and a window closed maximized keeps the place it had before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "shell_gui/main_window_launch.h"
#include "support/media_fixture.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kWindowSteps = R"(
  await until(() => document.documentElement.hasAttribute("data-started"));
  const $$ = (q) => Array.from(document.querySelectorAll(q));
  const v = $("#video");
  const calls = async (name) => (await s.invoke("test.call_log")).filter((c) => c.command === name).map((c) => c.args);
  const centre = (el) => { const r = el.getBoundingClientRect(); return {x: r.left + r.width / 2, y: r.top + r.height / 2}; };
  const doubleClick = async (el) => {
    const p = centre(el);
    await s.invoke("test.click_at", p);
    await sleep(80);
    await s.invoke("test.click_at", p);
  };
  const item = (name) => $$("#file-browser-list .file-browser-item").find((i) => i.querySelector(".file-browser-name").textContent === name);
)";

class DesktopWindowTest : public test::MainWindowLaunch {
 protected:
  json run(const std::string& steps, const std::vector<std::string>& files = {}) {
    return launch(std::string(test::kLaunchBasics) + kWindowSteps + steps, files, "ja",
                  {"env", "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                   "MIRAVANE_TEST_OPENER=/bin/true"});
  }

  std::string clip(const fs::path& out, const std::vector<std::string>& codecs) {
    fs::create_directories(out.parent_path());
    std::vector<std::string> args = {"-f",       "lavfi", "-i", "testsrc=size=160x120:rate=10:d=6",
                                     "-f",       "lavfi", "-i", "sine=d=6",
                                     "-shortest"};
    args.insert(args.end(), codecs.begin(), codecs.end());
    args.push_back(out.string());
    EXPECT_TRUE(test::make_media(args)) << out;
    return out.string();
  }

  fs::path home = dir / "home";
};

// The second click of a double-click on a folder lands on the new listing's first entries (a
// video here, where the folder was): it opens nothing. A double-click on a video just after opens
// it.
TEST_F(DesktopWindowTest, ADoubleClickThatEntersAFolderOpensNothingInIt) {
  const fs::path lessons = home / "Desktop" / "Lessons";
  for (const char* name : {"a.webm", "b.webm", "c.webm"}) {
    clip(lessons / name, {"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus"});
  }
  json r = run(R"(
    const out = {ok: true};
    await until(() => item("Lessons") !== undefined);
    await doubleClick(item("Lessons"));
    out.entered = await until(() => $("#file-browser-path").textContent.endsWith("/Lessons") && item("a.webm") !== undefined);
    await sleep(600);
    out.srcAfterFolder = v.currentSrc;
    out.home = !document.body.classList.contains("has-media");
    await doubleClick(item("b.webm"));
    out.opened = await until(() => decodeURIComponent(v.currentSrc).endsWith("/b.webm"));
    return out;
  )");
  EXPECT_TRUE(r.value("entered", false)) << r;
  EXPECT_EQ(r.value("srcAfterFolder", "?"), "") << r;
  EXPECT_TRUE(r.value("home", false)) << r;
  EXPECT_TRUE(r.value("opened", false)) << r;
}

// A trim into MP4 of a video whose PCM sound MP4 can't hold fails: the status line gives the
// cause line of ffmpeg's log and stays small, and its button opens the whole log as a text file.
TEST_F(DesktopWindowTest, AFailedTrimShowsItsCauseAndTheLogOnDemand) {
  const std::string source =
      clip(dir / "media" / "pcm.mkv", {"-c:v", "libx264", "-g", "20", "-c:a", "pcm_s16le"});
  const std::string output = (dir / "media" / "cut.mp4").string();
  json r = run(R"(
    const out = {ok: true};
    out.ready = await until(() => v.readyState >= 1 && v.duration > 0 && !$("#trim-button").disabled);
    v.pause();
    v.currentTime = 0.5;
    await until(() => !v.seeking);
    key("t");
    await until(() => status().startsWith("トリミング始点"));
    v.currentTime = 3.5;
    await until(() => !v.seeking);
    await s.invoke("test.answer_save_dialog", {path: )" +
                   json(output).dump() + R"(, filter: 0, overwrite: false});
    key("t");
    out.failed = await until(() => status().startsWith("トリミングに失敗しました"));
    const line = $("#status");
    const button = line.querySelector("button");
    out.text = line.firstChild.textContent;
    out.height = line.getBoundingClientRect().height;
    out.button = button?.textContent ?? null;
    button?.click();
    await until(async () => (await calls("open_temp_text_file")).length > 0);
    const opened = (await calls("open_temp_text_file"))[0] ?? {};
    out.logName = opened.filename ?? null;
    out.logHasBanner = (opened.contents ?? "").includes("ffmpeg version");
    out.logLength = (opened.contents ?? "").length;
    return out;
  )",
               {source});
  EXPECT_TRUE(r.value("ready", false)) << r;
  EXPECT_TRUE(r.value("failed", false)) << r;
  EXPECT_EQ(
      r.value("text", ""),
      "トリミングに失敗しました: Could not find tag for codec pcm_s16le in stream #1, codec not "
      "currently supported in container")
      << r;
  EXPECT_LT(r.value("height", 999.0), 90.0) << r;
  EXPECT_EQ(r.value("button", ""), "ログを開く") << r;
  EXPECT_EQ(r.value("logName", ""), "trim-log.txt") << r;
  EXPECT_TRUE(r.value("logHasBanner", false)) << r;
  EXPECT_GT(r.value("logLength", 0), 1000) << r;
}

// At the window's minimum size the audio study view widens the window only to its three columns
// (its top row wraps), and opening a video gives the window its own width back.
TEST_F(DesktopWindowTest, TheStudyViewWidensTheWindowOnlyWhileItShows) {
  const std::string audio = (dir / "media" / "talk.mp3").string();
  const std::string video = clip(dir / "media" / "clip.webm",
                                 {"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus"});
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "sine=d=20", audio}));
  json r = run(R"(
    localStorage.setItem("videoplayer.audioListenMode.v1", "study");
    await s.invoke("window.set_size", {width: 760, height: 480, logical: true});
    await until(() => innerWidth === 760);
    await s.emit("open-files", [)" +
               json(audio).dump() + R"(]);
    await until(() => document.body.classList.contains("is-audio-only") && innerWidth !== 760);
    await sleep(1500);
    const study = [innerWidth, $(".audio-stage-top").getBoundingClientRect().right <= innerWidth];
    await s.emit("open-files", [)" +
               json(video).dump() + R"(]);
    const back = await until(() => !document.body.classList.contains("is-audio-only") && innerWidth === 760);
    return {ok: true, study, back, after: innerWidth};
  )");
  EXPECT_EQ(r["study"], json({821, true})) << r;
  EXPECT_TRUE(r.value("back", false)) << r;
}

// Under a window manager, a window maximized and then closed stores the place it had before
// maximizing, not the corner the maximized window sat in.
TEST_F(DesktopWindowTest, AWindowClosedMaximizedKeepsItsEarlierPlace) {
  for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/openbox"}) {
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing (scripts/deps installs it)";
  }
  const auto script = dir.write("script.js", std::string(test::kLaunchBasics) + kWindowSteps + R"(
    const KEY = "videoplayer.windowPosition.v1";
    await s.invoke("window.set_position", {x: 300, y: 200, logical: true});
    await until(async () => (await s.invoke("window.outer_position")).y === 200);
    await until(() => (JSON.parse(localStorage.getItem(KEY) ?? "null") ?? {}).y === 200);
    await sleep(400);
    const before = localStorage.getItem(KEY);
    $("#window-maximize").click();
    const maximized = await until(() => document.body.classList.contains("is-window-maximized"));
    const corner = await s.invoke("window.outer_position");
    await sleep(600);
    window.dispatchEvent(new Event("pagehide"));
    return {ok: true, maximized, corner, before, stored: localStorage.getItem(KEY)};
  )");
  auto app = test::run_app_script(
      dir,
      {"timeout", "-k", "10", "240", "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -nolisten tcp",
       "sh", "-c", "openbox --sm-disable >/dev/null 2>&1 & exec \"$@\"", "sh", MIRAVANE_APP_PATH,
       "--test-script=" + script.string(), "--test-view=main"},
      "ja");
  const json& r = app.result;
  ASSERT_TRUE(r.is_object() && r.value("ok", false)) << app.out << app.errors;
  EXPECT_TRUE(r.value("maximized", false)) << r;
  EXPECT_NE(r["corner"].value("y", 200), 200) << r;
  EXPECT_EQ(r["before"], json(R"({"x":300,"y":200})")) << r;
  EXPECT_EQ(r["stored"], r["before"]) << r;
}

}  // namespace
