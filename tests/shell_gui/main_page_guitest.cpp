// The main page in the real application under X: start-up in either interface language, the
// loud failure of a missing fixed element, the settings dialog's window size across a restart,
// the themes' colours on screen, and the appearance followed by other windows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "platform/process.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// Waits (generously) for the page to finish its start-up before the test's own steps.
constexpr const char* kPrelude = R"(
  const s = window.__MIRAVANE__;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test) => {
    for (let i = 0; i < 3000; i++) { if (await test()) return true; await sleep(20); }
    return false;
  };
  await until(() => document.documentElement.hasAttribute("data-started"));
)";

class MainPageTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
    for (const char* d : {"data", "cache", "runtime"}) fs::create_directories(dir / d);
    chmod((dir / "runtime").c_str(), 0700);
  }

  // Runs the prelude and the script in window main; every run of one test shares its folders,
  // so stored preferences carry over to the next start.
  json run(const std::string& script, const std::string& language = "ja") {
    auto file = dir.write("script.js", std::string(kPrelude) + script);
    platform::SpawnOptions options{.argv = {"timeout", "-k", "10", "240", MIRAVANE_APP_PATH,
                                            "--test-script=" + file.string(), "--test-view=main"},
                                   .out = platform::Stdio::Pipe,
                                   .err_file = (dir / "stderr.txt").string(),
                                   .env = {{"XDG_DATA_HOME", (dir / "data").string()},
                                           {"XDG_CACHE_HOME", (dir / "cache").string()},
                                           {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
                                           {"LANGUAGE", language}}};
    auto child = platform::ChildProcess::spawn(options);
    if (!child) {
      ADD_FAILURE() << child.error();
      return nullptr;
    }
    std::string out;
    if (auto text = platform::read_all(child->stdout_pipe().get())) out = *text;
    int code = -1;
    if (auto status = child->wait(); status && status->exited) code = status->code;
    std::ifstream err(dir / "stderr.txt");
    std::string errors(std::istreambuf_iterator<char>(err), {});
    json result;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("TEST-RESULT ")) result = json::parse(line.substr(12), nullptr, false);
    }
    EXPECT_EQ(code, 0) << out << errors;
    EXPECT_TRUE(result.is_object() && result.value("ok", false)) << out << errors;
    return result;
  }

  test::TempDir dir;
};

// The built follow-the-appearance module's address inside the app (its name carries a hash).
std::string window_appearance_module() {
  fs::path assets = fs::path(MIRAVANE_APP_PATH).parent_path() / "pages-dist" / "assets";
  for (const auto& entry : fs::directory_iterator(assets)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("window-appearance-") && name.ends_with(".js")) return "/assets/" + name;
  }
  return "";
}

// Stores a value under the app's origin and waits until a fresh page load can read it back.
std::string store_script(const std::string& key, const std::string& value) {
  return "localStorage.setItem(" + json(key).dump() + ", " + json(value).dump() + ");\n" +
         "return {ok: localStorage.getItem(" + json(key).dump() + ") === " + json(value).dump() +
         "};";
}

constexpr const char* kReadTexts = R"(
  const el = (sel) => document.querySelector(sel);
  return {ok: true, lang: document.documentElement.lang,
          open: el("#empty-open-button").textContent.trim(),
          settings: el("#settings-button").getAttribute("aria-label"),
          maximize: el("#window-maximize").getAttribute("title"),
          filename: el("#filename").textContent.trim(),
          hint: el(".settings-hint").textContent.trim(),
          fileBrowser: document.body.classList.contains("has-file-browser"),
          fallbackHidden: el("#empty-fallback").hidden,
          barHeight: el(".file-browser-toolbar").getBoundingClientRect().height,
          contentTop: el(".file-browser-toolbar").getBoundingClientRect().bottom};
)";

TEST_F(MainPageTest, StartsInTheStoredOrTheBrowserLanguage) {
  struct Case {
    const char* browser;
    const char* stored;  // nullptr: nothing stored
    const char* lang;
    const char* open;
    const char* maximize;
  } cases[] = {
      {"ja_JP.UTF-8", nullptr, "ja", "ファイルを開く", "最大化"},
      {"de_DE.UTF-8", nullptr, "en", "Open file", "Maximize"},
      {"ja", "en", "en", "Open file", "Maximize"},
      {"en", "EN", "en", "Open file", "Maximize"},
      {"en", "ja", "ja", "ファイルを開く", "最大化"},
  };
  // The title and tool bar keeps one height, so the content below never moves with the language.
  std::set<double> bar_heights, content_tops;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.browser) + " / " + (c.stored ? c.stored : "none"));
    fs::remove_all(dir / "data");
    fs::create_directories(dir / "data");
    if (c.stored) run(store_script("videoplayer.uiLanguage.v1", c.stored), c.browser);
    json r = run(kReadTexts, c.browser);
    EXPECT_EQ(r["lang"], c.lang);
    EXPECT_EQ(r["open"], c.open);
    EXPECT_EQ(r["maximize"], c.maximize);
    EXPECT_EQ(r["fileBrowser"], true);
    EXPECT_EQ(r["fallbackHidden"], true);
    bar_heights.insert(r.value("barHeight", 0.0));
    content_tops.insert(r.value("contentTop", 0.0));
    if (std::string(c.lang) == "en") {
      EXPECT_EQ(r["settings"], "Menu");
      EXPECT_EQ(r["filename"], "No file selected");
      EXPECT_EQ(r["hint"],
                "Resize the window by dragging its edges, then choose \"Current window size\" to "
                "use that size at startup");
    } else {
      EXPECT_EQ(r["settings"], "メニュー");
      EXPECT_EQ(r["filename"], "ファイルが選択されていません");
    }
  }
  EXPECT_EQ(bar_heights.size(), 1u) << testing::PrintToString(bar_heights);
  EXPECT_EQ(content_tops.size(), 1u) << testing::PrintToString(content_tops);
  EXPECT_GT(*bar_heights.begin(), 0.0);
}

TEST_F(MainPageTest, AMissingFixedElementStopsTheScriptBeforeAnyListener) {
  json r = run(R"(
    const src = document.querySelector("script[type=module]").getAttribute("src");
    document.querySelector("#status").remove();
    let listeners = 0;
    const original = EventTarget.prototype.addEventListener;
    EventTarget.prototype.addEventListener = function (...args) { listeners++; return original.apply(this, args); };
    let error = null;
    try { await import(src + "?again"); } catch (e) { error = String(e && e.message); }
    EventTarget.prototype.addEventListener = original;
    return {ok: true, error, listeners};
  )");
  EXPECT_EQ(r["error"], "Missing element: #status");
  EXPECT_EQ(r["listeners"], 0);
}

TEST_F(MainPageTest, SettingsApplyResizesTheWindowAndTheSizeSurvivesARestart) {
  json r = run(R"(
    const out = {ok: true};
    const inner = () => s.invoke("window.inner_size");
    out.before = await inner();
    document.querySelector("#settings-button").click();
    await until(() => !document.querySelector("#settings-overlay").hidden);
    out.checked = document.querySelector("input[name=window-size]:checked")?.value;
    out.title = document.querySelector("#settings-title").textContent;
    document.querySelector("input[name=window-size][value=small]").click();
    document.querySelector("#settings-apply").click();
    await until(async () => (await inner()).width === 960);
    await until(() => document.querySelector("#settings-overlay").hidden);
    out.after = await inner();
    out.stored = localStorage.getItem("videoplayer.windowSize.v2");
    out.status = document.querySelector("#status").textContent;
    out.closed = document.querySelector("#settings-overlay").hidden;
    return out;
  )");
  EXPECT_EQ(r["before"], json({{"width", 1280}, {"height", 860}}));
  EXPECT_EQ(r["checked"], "medium");
  EXPECT_EQ(r["title"], "設定");
  EXPECT_EQ(r["after"], json({{"width", 960}, {"height", 640}}));
  EXPECT_EQ(r["stored"], R"({"mode":"preset","id":"small"})");
  EXPECT_EQ(r["status"], "ウィンドウサイズを 小（960 × 640） に変更しました");
  EXPECT_EQ(r["closed"], true);

  // Next start: the stored size applies without a message; "custom" stores the current size.
  r = run(R"(
    const out = {ok: true};
    await until(async () => (await s.invoke("window.inner_size")).width === 960);
    out.restarted = await s.invoke("window.inner_size");
    out.status = document.querySelector("#status").textContent;
    await s.invoke("window.set_size", {width: 1000, height: 700, logical: true});
    await until(async () => (await s.invoke("window.inner_size")).width === 1000);
    document.querySelector("#settings-button").click();
    await until(() => !document.querySelector("#settings-overlay").hidden);
    out.customLabel = document.querySelector("#window-size-custom-label").textContent;
    out.checked = document.querySelector("input[name=window-size]:checked")?.value;
    document.querySelector("input[name=window-size][value=custom]").click();
    document.querySelector("#settings-apply").click();
    await until(() => document.querySelector("#settings-overlay").hidden);
    out.stored = JSON.parse(localStorage.getItem("videoplayer.windowSize.v2"));
    out.status = [out.status, document.querySelector("#status").textContent];
    out.size = await s.invoke("window.inner_size");
    return out;
  )");
  EXPECT_EQ(r["restarted"], json({{"width", 960}, {"height", 640}}));
  EXPECT_EQ(r["checked"], "small");
  EXPECT_EQ(r["customLabel"], "現在のウィンドウサイズ（1000 × 700）");
  EXPECT_EQ(r["stored"], json({{"mode", "custom"}, {"width", 1000}, {"height", 700}}));
  EXPECT_EQ(r["status"], json({"", "起動時サイズを 1000 × 700 に保存しました"}));
  EXPECT_EQ(r["size"], json({{"width", 1000}, {"height", 700}}));
}

TEST_F(MainPageTest, ThemesColourThePageAndOtherWindowsFollow) {
  const std::string module = window_appearance_module();
  ASSERT_FALSE(module.empty());
  json r = run("const WINDOW_APPEARANCE = " + json(module).dump() + ";\n" + R"(
    const out = {ok: true};
    const pixel = async () => (await s.invoke("test.snapshot_pixels", {points: [[640, 600]]}))[0];
    out.darkTheme = document.documentElement.dataset.theme;
    out.dark = await pixel();
    const events = [];
    await s.listen("app-appearance-changed", (e) => events.push(e.payload));
    document.querySelector("#settings-button").click();
    await until(() => !document.querySelector("#settings-overlay").hidden);
    out.glassHidden = document.querySelector("#app-glass-option").hidden;
    document.querySelector("input[name=app-theme][value=light]").click();
    document.querySelector("#settings-close").click();
    await until(() => events.length > 0);
    out.event = events[0];
    out.stored = JSON.parse(localStorage.getItem("videoplayer.appearance.v2"));
    out.lightTheme = document.documentElement.dataset.theme;
    await until(async () => (await pixel()) === "#ffffff");
    out.light = await pixel();
    out.windowTheme = await s.invoke("window.theme");

    // A player page keeps its look until it loads again: neither the event nor a change made
    // by another page reaches it.
    const other = document.createElement("iframe");
    document.body.appendChild(other);
    await s.emit("app-appearance-changed", {theme: "dark", glass: false});
    other.contentWindow.localStorage.setItem("videoplayer.appearance.v2", '{"theme":"dark","glass":false}');
    await sleep(500);
    out.playerKeeps = document.documentElement.dataset.theme;

    // A page that follows the appearance takes both.
    const { followAppearance } = await import(WINDOW_APPEARANCE);
    followAppearance(false);
    out.followStart = document.documentElement.dataset.theme;
    await s.emit("app-appearance-changed", {theme: "light", glass: true});
    await until(() => document.documentElement.dataset.theme === "light");
    out.followEvent = [document.documentElement.dataset.theme, document.documentElement.classList.contains("is-glass")];
    other.contentWindow.localStorage.setItem("videoplayer.appearance.v2", '{"theme":"dark"}');
    await until(() => document.documentElement.dataset.theme === "dark");
    out.followStorage = document.documentElement.dataset.theme;
    return out;
  )");
  EXPECT_EQ(r["darkTheme"], "dark");
  EXPECT_EQ(r["dark"], "#000000");
  EXPECT_EQ(r["glassHidden"], true) << "no glass material on this system";
  EXPECT_EQ(r["event"], json({{"theme", "light"}, {"glass", false}}));
  EXPECT_EQ(r["stored"], json({{"theme", "light"}, {"glass", false}}));
  EXPECT_EQ(r["lightTheme"], "light");
  EXPECT_EQ(r["light"], "#ffffff");
  EXPECT_EQ(r["windowTheme"], "light");
  EXPECT_EQ(r["playerKeeps"], "light");
  EXPECT_EQ(r["followStart"], "dark");
  EXPECT_EQ(r["followEvent"], json({"light", false})) << "glass needs a Windows or Mac system";
  EXPECT_EQ(r["followStorage"], "dark");
}

TEST_F(MainPageTest, EscapeClosesTheOpenMenuOrDialog) {
  json r = run(R"(
    const out = {ok: true};
    const key = (k) => window.dispatchEvent(new KeyboardEvent("keydown", {key: k, bubbles: true}));
    const settings = document.querySelector("#settings-overlay");
    const menu = document.querySelector("#controls-chrome-overlay");
    const menuButton = document.querySelector("#controls-chrome-button");
    document.querySelector("#settings-button").click();
    await until(() => !settings.hidden);
    out.pressed = document.querySelector("#settings-button").getAttribute("aria-pressed");
    key("ArrowLeft");
    out.afterArrow = settings.hidden;
    key("Escape");
    out.afterEscape = [settings.hidden, document.querySelector("#settings-button").getAttribute("aria-pressed")];
    menuButton.click();
    out.menu = [menu.hidden, menuButton.getAttribute("aria-expanded")];
    key(" ");
    out.menuAfterSpace = menu.hidden;
    key("Escape");
    out.menuAfterEscape = [menu.hidden, menuButton.getAttribute("aria-expanded")];
    return out;
  )");
  EXPECT_EQ(r["pressed"], "true");
  EXPECT_EQ(r["afterArrow"], false);
  EXPECT_EQ(r["afterEscape"], json({true, "false"}));
  EXPECT_EQ(r["menu"], json({false, "true"}));
  EXPECT_EQ(r["menuAfterSpace"], false);
  EXPECT_EQ(r["menuAfterEscape"], json({true, "false"}));
}

TEST_F(MainPageTest, WindowOperationsRefuseSizesAndPositionsOutOfRange) {
  json r = run(R"(
    const caught = (p) => p.then(() => "done", (e) => e);
    return {ok: true,
            huge: await caught(s.invoke("window.set_size", {width: 1e12, height: 500, logical: true})),
            zero: await caught(s.invoke("window.set_size", {width: 800, height: 0, logical: true})),
            nan: await caught(s.invoke("window.set_size", {width: NaN, height: 500, logical: true})),
            far: await caught(s.invoke("window.set_position", {x: 0, y: -1e9, logical: true})),
            min: await caught(s.invoke("window.set_min_size", {width: 1e12, height: 1, logical: true})),
            fine: await caught(s.invoke("window.set_size", {width: 900, height: 600, logical: true})),
            size: await s.invoke("window.inner_size")};
  )");
  EXPECT_EQ(r["huge"], "invalid number `width`");
  EXPECT_EQ(r["zero"], "invalid number `height`");
  EXPECT_EQ(r["nan"], "missing number `width`") << "NaN travels as null";
  EXPECT_EQ(r["far"], "invalid number `y`");
  EXPECT_EQ(r["min"], "invalid number `width`");
  EXPECT_EQ(r["fine"], "done");
}

}  // namespace
