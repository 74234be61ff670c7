// The live windows in the real application on a private X display with a window manager
// (keep-above is only confirmed by one): each window opens once with its size, title and
// flags, the subtitle window sits at the bottom centre, its page follows segment events, and
// closing the live-translate window takes the subtitle window with it. The main window, under the
// same window manager, leaves full screen with an Escape the page leaves unused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/process.h"
#include "shell_gui/main_window_launch.h"
#include "support/app_script.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// Helpers for the script in window main, after the shared waits.
constexpr const char* kLiveWindowsPrelude = R"(
  const s = window.__MIRAVANE__;
  const until = waits({tries: 500, tolerant: true});
  const labels = () => s.invoke("window.list");
  const count = (list, label) => list.filter((l) => l === label).length;
  const inView = (label, body) => s.invoke("test.run_in_view", {label, script: body});
  const out = {};
)";

// Helpers for scripts run in the subtitle window's page, after the shared waits.
constexpr const char* kSubtitleHelpers = R"(
  const s = window.__MIRAVANE__;
  const until = waits({tries: 500});
  const q = (id) => document.getElementById(id);
  const lines = () => ({previous: q("ls-previous").textContent, current: q("ls-current").textContent,
                        pending: q("ls-current").classList.contains("is-pending"),
                        source: q("ls-source").textContent});
  const emit = (p) => s.emit("live-translate://segment",
      Object.assign({origin: null, source: null, translation: null, isFinal: false}, p));
  const font = () => getComputedStyle(q("ls-current")).fontSize;
  const click = (id, n = 1) => { for (let i = 0; i < n; i++) q(id).click(); };
)";

// Each test gets its own fixture object and so its own temporary folder, which keeps subtitle
// settings stored by one test out of the other. Window main drives the whole test and reaches the
// other windows' pages through test.run_in_view.
class LiveWindowsTest : public testing::Test {
 protected:
  // A tool that is not installed skips the test instead of failing it. GTEST_SKIP returns from
  // SetUp at once, so the folders are not made and the test body does not run.
  void SetUp() override {
    for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/openbox"}) {
      if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing (scripts/deps installs it)";
    }
    for (const char* d : {"data", "cache", "runtime"}) fs::create_directories(dir / d);
    chmod((dir / "runtime").c_str(), 0700);
  }

  // Runs the script in window main on a fresh 1920x1080 display managed by openbox.
  json run(const std::string& script, const std::string& language) {
    // The prelude calls waits(), so kWaits has to come first. The test's script joins the
    // prelude's scope: it can use s, until, labels, count, inView and out, and declaring one of
    // them again is a syntax error.
    auto file = dir.write("script.js", std::string(test::kWaits) + kLiveWindowsPrelude + script);
    // timeout ends a hung run after 240 seconds and kills it 10 seconds later if it is still
    // there. xvfb-run -a picks a free display number, so runs can overlap. The inner shell starts
    // openbox in the background with its output discarded, then exec replaces the shell with the
    // app, so the exit code that comes back is the app's. The second "sh" only fills $0; without
    // it "$@" would lose the app's path.
    auto app = test::run_app_script(
        dir,
        {"timeout", "-k", "10", "240", "xvfb-run", "-a", "-s",
         "-screen 0 1920x1080x24 -nolisten tcp", "sh", "-c",
         "openbox --sm-disable >/dev/null 2>&1 & exec \"$@\"", "sh", MIRAVANE_APP_PATH,
         "--test-script=" + file.string(), "--test-view=main"},
        language);
    const json& result = app.result;
    EXPECT_EQ(app.code, 0) << app.out << app.errors;
    // is_object() has to be asked first, because value() throws on anything but an object. The
    // scripts set ok as their last step, so it stands for a script that ran through.
    EXPECT_TRUE(result.is_object() && result.value("ok", false)) << app.out << app.errors;
    // The checks above do not stop the test, so a failed run still returns something: an empty
    // object, on which the caller stops with ASSERT_FALSE(r.empty()).
    return result.is_object() ? result : json::object();
  }

  test::TempDir dir;
};

// The outer script runs in main and carries the scripts for the other pages as text.
// json(...).dump() makes each of them a quoted literal with quotes and line breaks escaped, which
// JavaScript reads back as the same string.
TEST_F(LiveWindowsTest, WindowsOpenOnceAndTheSubtitlePageFollowsSegments) {
  // Each step pairs an event with the condition that shows the page has taken it, so the lines are
  // read then and not after a fixed delay. The step for id 3 should change nothing, so it has
  // nothing to wait for. The 20 and 30 font clicks go past both ends of the range, so the limits
  // are what gets read.
  const std::string subtitle_steps = std::string(test::kWaits) + kSubtitleHelpers + R"(
    const r = {placeholder: q("ls-current").textContent, title: document.title};
    const body = getComputedStyle(document.body);
    r.look = {background: body.backgroundColor,
              previousHeight: q("ls-previous").offsetHeight,
              sourceShown: getComputedStyle(q("ls-source")).display !== "none",
              box: getComputedStyle(q("ls-box")).backgroundColor};
    const steps = [
      [{id: 5, source: "Hello there.", isFinal: true}, () => lines().source === "Hello there."],
      [{id: 5, translation: "こんにちは", isFinal: true}, () => lines().current === "こんにちは"],
      [{id: 6, source: "How are you?", isFinal: true}, () => lines().source === "How are you?"],
      [{id: 7, source: "Fine.", isFinal: true}, () => lines().source === "Fine."],
      [{id: 6, translation: "元気？", isFinal: true}, () => lines().previous === "元気？"],
      [{id: 7, translation: "", isFinal: true}, () => !lines().pending],
      [{id: 8, source: "Next", isFinal: false}, () => lines().source === "Next"],
      [{id: 3, source: "old"}, () => true],
      [{id: 4, translation: "よん", isFinal: true}, () => lines().previous === "よん"],
    ];
    r.steps = [];
    for (const [payload, seen] of steps) {
      await emit(payload);
      r.steps.push(Object.assign({arrived: await until(seen)}, lines()));
    }
    click("ls-font-up", 20);
    r.fontTop = font();
    click("ls-font-down", 30);
    r.fontBottom = font();
    click("ls-font-up", 3);
    click("ls-source-toggle");
    r.font = font();
    r.previousFont = getComputedStyle(q("ls-previous")).fontSize;
    r.sourceFont = getComputedStyle(q("ls-source")).fontSize;
    r.sourceShownAfter = getComputedStyle(q("ls-source")).display !== "none";
    r.stored = JSON.parse(localStorage.getItem("videoplayer.liveSubtitle.v1"));
    return r;
  )";
  // Runs in a newly opened page, so it shows what was restored from storage. The source switch is
  // read both as the body class and as the button's aria-pressed, which have to agree.
  const std::string reopened = std::string(test::kWaits) + kSubtitleHelpers + R"(
    return {font: font(), showSource: document.body.classList.contains("show-source"),
            pressed: q("ls-source-toggle").getAttribute("aria-pressed"),
            current: q("ls-current").textContent};
  )";
  // Both windows are asked for twice, so a duplicate would raise a count to 2. The subtitle
  // window's keep-above state and position are polled because the window manager settles them
  // after the window opens; the position is then read once more, so a misplaced window still
  // reports where it is. The subtitle window is closed alone and opened again before the last
  // step, which needs both windows open.
  json r = run(R"(
    for (let i = 0; i < 2; i++) {
      await s.invoke("open_live_translate_window");
      await s.invoke("open_live_subtitle_window");
    }
    const list = await labels();
    out.counts = [count(list, "live-translate"), count(list, "live-subtitle")];
    out.sizes = [await s.invoke("window.inner_size", {label: "live-translate"}),
                 await s.invoke("window.inner_size", {label: "live-subtitle"})];
    out.titles = [await s.invoke("window.title", {label: "live-translate"}),
                  await s.invoke("window.title", {label: "live-subtitle"})];
    out.onTop = [await s.invoke("window.is_always_on_top", {label: "live-translate"}),
                 await until(() => s.invoke("window.is_always_on_top", {label: "live-subtitle"}))];
    out.monitor = await s.invoke("window.primary_monitor", {label: "main"});
    const near = (p) => Math.abs(p.x - 480) <= 40 && Math.abs(p.y - 804) <= 40;
    await until(async () => near(await s.invoke("window.inner_position", {label: "live-subtitle"})));
    out.position = await s.invoke("window.inner_position", {label: "live-subtitle"});
    out.translatePage = await inView("live-translate",
        "return {title: document.title, text: document.getElementById('lt-title').textContent};");
    out.subtitle = await inView("live-subtitle", )" +
                   json(subtitle_steps).dump() + R"();

    // Closing only the subtitle window leaves the live-translate window open. The click waits for
    // this script's answer to leave the page: a window closed first takes the answer with it.
    await inView("live-subtitle",
        "setTimeout(() => document.getElementById('ls-close').click(), 0); return null;");
    out.subtitleClosed = await until(async () => count(await labels(), "live-subtitle") === 0);
    out.afterSubtitleClose = await labels();
    await s.invoke("open_live_subtitle_window");
    out.reopened = await inView("live-subtitle", )" +
                   json(reopened).dump() + R"();

    // Closing the live-translate window takes the subtitle window with it.
    await s.invoke("window.close", {label: "live-translate"});
    out.bothClosed = await until(async () => {
      const l = await labels();
      return count(l, "live-translate") === 0 && count(l, "live-subtitle") === 0;
    });
    out.finalList = await labels();
    out.ok = true;
    return out;
  )",
               "en");
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r["counts"], json({1, 1}));
  EXPECT_EQ(r["sizes"],
            json({{{"width", 500}, {"height", 680}}, {{"width", 960}, {"height", 180}}}));
  EXPECT_EQ(r["titles"], json({"Live stream translation", "Subtitle window"}));
  EXPECT_EQ(r["onTop"], json({false, true}));
  // The position below is worked out from this screen size: x = (1920 - 960) / 2 = 480, and y =
  // 1080 - 180 - 96 = 804, which leaves 96 pixels under the window.
  EXPECT_EQ(r["monitor"]["size"], json({{"width", 1920}, {"height", 1080}}));
  // Bottom-centred: (480, 804) within the client-side frame's margin.
  const double x = r["position"].value("x", -1000.0), y = r["position"].value("y", -1000.0);
  // A coordinate absent from the answer was read as -1000, which is 1480 away from 480 and 1804
  // away from 804, so it fails here.
  EXPECT_LE(std::abs(x - 480), 40) << r["position"];
  EXPECT_LE(std::abs(y - 804), 40) << r["position"];
  EXPECT_EQ(r["translatePage"],
            json({{"title", "Live stream translation"}, {"text", "Live stream translation"}}));

  // On a const object nlohmann's operator[] cannot add a key, and reading an absent one is
  // undefined. Keys used through sub must therefore be among those subtitle_steps returns.
  const json& sub = r["subtitle"];
  EXPECT_EQ(sub["placeholder"], "Translations appear here");
  EXPECT_EQ(sub["title"], "Subtitle window");
  EXPECT_EQ(sub["look"]["background"], "rgba(0, 0, 0, 0)");
  EXPECT_EQ(sub["look"]["previousHeight"], 0) << "an empty previous line takes no space";
  EXPECT_EQ(sub["look"]["sourceShown"], false);
  // A computed black with alpha 0 reads "rgba(0, 0, 0, 0)" and an opaque one "rgb(0, 0, 0)", so
  // this prefix accepts only a partly transparent black, whatever its exact alpha.
  EXPECT_TRUE(sub["look"]["box"].get<std::string>().starts_with("rgba(0, 0, 0, 0.")) << sub["look"];
  // Row i holds what lines() returned after step i of the script, so a step added to one has to be
  // added to the other. In the last row the translation of 4 replaces that of 6: the previous line
  // follows the order of arrival, not the highest id.
  struct Expected {
    const char* previous;
    const char* current;
    bool pending;
    const char* source;
  } expected[] = {
      {"", "…", true, "Hello there."},  // English before any translation
      {"", "こんにちは", false, "Hello there."},
      {"こんにちは", "…", true, "How are you?"},
      {"こんにちは", "…", true, "Fine."},  // 6 is not finished yet
      {"元気？", "…", true, "Fine."},      // a late final of 6 becomes the previous line
      {"元気？", "…", false, "Fine."},     // an empty final keeps the ellipsis
      {"元気？", "…", true, "Next"},       // ... and never becomes the previous line
      {"元気？", "…", true, "Next"},       // a lower id never becomes current
      {"よん", "…", true, "Next"},
  };
  // An assertion, because the loop indexes the steps by the table's length and must not run past a
  // shorter answer.
  ASSERT_EQ(sub["steps"].size(), std::size(expected)) << sub;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const json& step = sub["steps"][i];
    SCOPED_TRACE("segment step " + std::to_string(i + 1));
    EXPECT_EQ(step["arrived"], true);
    EXPECT_EQ(step["previous"], expected[i].previous);
    EXPECT_EQ(step["current"], expected[i].current);
    EXPECT_EQ(step["pending"], expected[i].pending);
    EXPECT_EQ(step["source"], expected[i].source);
  }
  // A click changes the size by 2px. From 28px, which the next test shows for a page without
  // usable settings, 64 is reached after 18 of the 20 clicks, and 16 after 24 of the 30; the
  // surplus changes nothing. Three clicks up then give 16 + 6 = 22.
  EXPECT_EQ(sub["fontTop"], "64px");
  EXPECT_EQ(sub["fontBottom"], "16px");
  EXPECT_EQ(sub["font"], "22px");
  EXPECT_EQ(sub["previousFont"], "15.84px");  // 0.72 x 22
  EXPECT_EQ(sub["sourceFont"], "13.2px");     // 0.6 x 22
  EXPECT_EQ(sub["sourceShownAfter"], true);
  EXPECT_EQ(sub["stored"], json({{"font", 22}, {"showSource", true}}));

  EXPECT_EQ(r["subtitleClosed"], true);
  EXPECT_EQ(r["afterSubtitleClose"], json({"live-translate", "main"}));
  // The size and the source switch carry over, the text does not: the new page starts at the
  // placeholder and not at the last segment.
  EXPECT_EQ(r["reopened"], json({{"font", "22px"},
                                 {"showSource", true},
                                 {"pressed", "true"},
                                 {"current", "Translations appear here"}}));
  EXPECT_EQ(r["bothClosed"], true);
  EXPECT_EQ(r["finalList"], json({"main"}));
}

// Also, with a window manager: Escape leaves full screen once nothing in the page takes it (an
// open image search, then the settings dialog, take the first ones).
TEST_F(LiveWindowsTest, JapaneseTitlesAndStoredSettingsThatCannotBeUsed) {
  // Four seconds at 10 frames a second make a clip of 40 frames. The script waits for a loaded
  // video and an enabled image-search button before it goes full screen, so without the file there
  // is no point in starting.
  const fs::path video = dir / "scene.webm";
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=4",
                                "-c:v", "libvpx", "-deadline", "realtime", video.string()}));
  // The settings are stored from main before the subtitle window opens, so that its page finds
  // them when it loads. Later the first Escape closes the image search, the second the settings
  // dialog, and the third leaves full screen. After the first two the script sleeps half a second
  // before it asks, because a full screen that is kept gives nothing to wait for.
  json r = run(R"(
    // A text font and a non-boolean flag, as an older or hand-edited store may hold.
    localStorage.setItem("videoplayer.liveSubtitle.v1", JSON.stringify({font: "40", showSource: "yes"}));
    await s.invoke("open_live_translate_window");
    await s.invoke("open_live_subtitle_window");
    out.titles = [await s.invoke("window.title", {label: "live-translate"}),
                  await s.invoke("window.title", {label: "live-subtitle"})];
    out.subtitle = await inView("live-subtitle", `
      const q = (id) => document.getElementById(id);
      const font = () => getComputedStyle(q("ls-current")).fontSize;
      const r = {title: document.title, placeholder: q("ls-current").textContent,
                 tooltip: q("ls-font-up").title, font: font(),
                 showSource: document.body.classList.contains("show-source")};
      q("ls-font-up").click();
      r.larger = font();
      return r;`);

    const $ = (query) => document.querySelector(query);
    const full = () => s.invoke("window.is_fullscreen");
    const press = (key) => s.invoke("test.press_key", {key});
    await s.emit("open-files", [)" +
                   json(video.string()).dump() + R"(]);
    await until(() => $("#video").readyState >= 2 && !$("#image-search-button").disabled);
    await press("f");
    out.fullScreen = await until(full);
    $("#image-search-button").click();
    await press("Escape");
    out.searchClosed = $("#image-search-overlay").hidden;
    await sleep(500);
    out.stillFullScreen = await full();
    // An Escape the settings dialog takes closes it and keeps full screen.
    $("#settings-button").click();
    await until(() => !$("#settings-overlay").hidden);
    await press("Escape");
    out.settingsClosed = $("#settings-overlay").hidden;
    await sleep(500);
    out.fullScreenAfterSettings = await full();
    await press("Escape");
    out.leftFullScreen = await until(async () => !(await full()));
    out.pageFollowed = await until(() => !document.body.classList.contains("is-window-fullscreen")) &&
                       $("#fullscreen-button").getAttribute("aria-label");
    out.ok = true;
    return out;
  )",
               "ja");
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r["titles"], json({"ライブ配信同時翻訳", "字幕ウィンドウ"}));
  // The stored "40" is refused for being text and is not converted: the page shows 28px, and a
  // click up gives 30px, not 42px. In the same way "yes" counts as off.
  EXPECT_EQ(r["subtitle"], json({{"title", "字幕ウィンドウ"},
                                 {"placeholder", "ここに訳が出ます"},
                                 {"tooltip", "文字を大きく"},
                                 {"font", "28px"},
                                 {"showSource", false},
                                 {"larger", "30px"}}));
  EXPECT_EQ(r["fullScreen"], true);
  EXPECT_EQ(r["searchClosed"], true);
  EXPECT_EQ(r["stillFullScreen"], true);
  EXPECT_EQ(r["settingsClosed"], true);
  EXPECT_EQ(r["fullScreenAfterSettings"], true);
  EXPECT_EQ(r["leftFullScreen"], true);
  // The && in the script hands on the button's label only if the page dropped its full-screen
  // class in time; otherwise the value is not this text.
  EXPECT_EQ(r["pageFollowed"], "全画面");
}

}  // namespace
