// The main page in the real application under X: start-up in either interface language, the
// loud failure of a missing fixed element, the settings dialog's window size across a restart,
// the themes' colours on screen, the appearance followed by other windows, and the toolbar's
// stored layout, drag editor and shortcut keys across restarts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "platform/process.h"
#include "shell_gui/main_window_launch.h"
#include "support/app_script.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// After the shared waits: waits (generously) for the page to finish its start-up before the
// test's own steps.
constexpr const char* kMainPagePrelude = R"(
  const s = window.__MIRAVANE__;
  const until = waits({tries: 3000});
  await until(() => document.documentElement.hasAttribute("data-started"));
)";

// One run is one start of the app. Nothing is cleared between the runs of a test, so what one
// script leaves in localStorage is what the next start finds, and a test that needs an empty start
// later on clears the data folder itself.
class MainPageTest : public test::MainWindowLaunch {
 protected:
  // Runs the prelude and the script in window main; every run of one test shares its folders,
  // so stored preferences carry over to the next start.
  json run(const std::string& script, const std::string& language = "ja") {
    // The prelude calls waits(), so the shared waits go first. The script joins the prelude's
    // scope: it can use s and until and must not declare them again.
    return launch(std::string(test::kWaits) + kMainPagePrelude + script, {}, language, {}, 240);
  }
};

// The built follow-the-appearance module's address inside the app (its name carries a hash).
std::string window_appearance_module() {
  // The pages' files lie beside the app binary. directory_iterator throws if the folder is not
  // there, while a folder without a match gives the empty string, which the caller checks before
  // use.
  fs::path assets = fs::path(MIRAVANE_APP_PATH).parent_path() / "pages-dist" / "assets";
  for (const auto& entry : fs::directory_iterator(assets)) {
    const std::string name = entry.path().filename().string();
    // An address from the root of the app's own pages, for import() in a script, and not a file
    // path. The first match is taken and the order of entries is unspecified, so this relies on a
    // single such file.
    if (name.starts_with("window-appearance-") && name.ends_with(".js")) return "/assets/" + name;
  }
  return "";
}

// Reads the page's texts, then stores `next` (when not null) as the interface language for the
// next start.
std::string read_texts_then_store(const char* next) {
  // The texts are read before anything is stored, so a run reports the language it started with
  // and the new value counts from the next start on. A null pointer becomes a JavaScript null and
  // leaves the storage alone; a string passes through dump() to arrive quoted.
  return std::string(R"(
  const el = (sel) => document.querySelector(sel);
  const texts = {ok: true, lang: document.documentElement.lang,
          open: el("#empty-open-button").textContent.trim(),
          settings: el("#settings-button").getAttribute("aria-label"),
          maximize: el("#window-maximize").getAttribute("title"),
          filename: el("#filename").textContent.trim(),
          hint: el(".settings-hint").textContent.trim(),
          fileBrowser: document.body.classList.contains("has-file-browser"),
          fallbackHidden: el("#empty-fallback").hidden,
          barHeight: el(".file-browser-toolbar").getBoundingClientRect().height,
          contentTop: el(".file-browser-toolbar").getBoundingClientRect().bottom,
          shortcutRow: [...el("#audio-shortcut-list .audio-shortcut-row").children].slice(0, 2).map((c) => c.textContent),
          edit: el("#toolbar-edit-button").getAttribute("aria-label")};
  const next = )") +
         (next ? json(next).dump() : "null") + R"(;
  if (next !== null) {
    localStorage.setItem("videoplayer.uiLanguage.v1", next);
    texts.storedNext = localStorage.getItem("videoplayer.uiLanguage.v1") === next;
  }
  return texts;
)";
}

// The rows form a chain: a row with a stored language relies on the row before it to store that
// value, and the first row has to start from nothing. Rows 3 and 5 show the stored choice winning
// over the browser's, as ja with a stored en starts in English and en with a stored ja in
// Japanese. A German browser with nothing stored falls back to English.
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
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.browser) + " / " + (c.stored ? c.stored : "none"));
    // Nothing stored starts from no data; a stored language was stored by the run before, after
    // its own reading.
    if (!c.stored) {
      fs::remove_all(dir / "data");
      fs::create_directories(dir / "data");
    }
    // The value to store comes from the following row: row 2 stores "en" for row 3, row 3 stores
    // "EN" for row 4, and row 4 stores "ja" for row 5. Row 1 stores nothing because row 2 has no
    // stored language, and the last row has no successor.
    const char* next = i + 1 < std::size(cases) ? cases[i + 1].stored : nullptr;
    json r = run(read_texts_then_store(next), c.browser);
    if (next) EXPECT_EQ(r["storedNext"], true);
    EXPECT_EQ(r["lang"], c.lang);
    EXPECT_EQ(r["open"], c.open);
    EXPECT_EQ(r["maximize"], c.maximize);
    EXPECT_EQ(r["fileBrowser"], true);
    EXPECT_EQ(r["fallbackHidden"], true);
    bar_heights.insert(r.value("barHeight", 0.0));
    content_tops.insert(r.value("contentTop", 0.0));
    if (std::string(c.lang) == "en") {
      // The shortcut rows and the buttons' titles follow the language.
      EXPECT_EQ(r["shortcutRow"], json({"Play", "Space"}));
      EXPECT_EQ(r["edit"], "Customize buttons");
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
  // Equal values collapse in a set, so one element means that the runs agree. A height the page
  // did not return was entered as 0.0; if that happened in all runs, the set would still have one
  // element, which the check for a positive height rules out.
  EXPECT_EQ(bar_heights.size(), 1u) << testing::PrintToString(bar_heights);
  EXPECT_EQ(content_tops.size(), 1u) << testing::PrintToString(content_tops);
  EXPECT_GT(*bar_heights.begin(), 0.0);
}

// The first start applies a preset through the dialog. The second finds it applied, brings the
// window to a size that is no preset, and stores that one as custom.
TEST_F(MainPageTest, SettingsApplyResizesTheWindowAndTheSizeSurvivesARestart) {
  // The resize and the closing of the dialog are waited for separately, because the status and the
  // stored value are read only when both are done. The ?. keeps a dialog without a checked size
  // from throwing, so that this shows up as a failed comparison instead.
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
  // An untouched start has the medium size, which is why the dialog is expected to have medium
  // checked.
  EXPECT_EQ(r["before"], json({{"width", 1280}, {"height", 860}}));
  EXPECT_EQ(r["checked"], "medium");
  EXPECT_EQ(r["title"], "設定");
  EXPECT_EQ(r["after"], json({{"width", 960}, {"height", 640}}));
  // Compared as text, so the order of the keys and the absence of spaces count too. The custom
  // size further down is parsed first and compared by value.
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
  // The window is already at 1000 × 700 when the dialog opens, yet small is still checked:
  // resizing the window does not touch the stored choice until it is applied.
  EXPECT_EQ(r["checked"], "small");
  EXPECT_EQ(r["customLabel"], "現在のウィンドウサイズ（1000 × 700）");
  EXPECT_EQ(r["stored"], json({{"mode", "custom"}, {"width", 1000}, {"height", 700}}));
  // The first entry is read after the restart and before the dialog opens, so the empty text shows
  // that a stored size is applied silently. The second follows the click on apply.
  EXPECT_EQ(r["status"], json({"", "起動時サイズを 1000 × 700 に保存しました"}));
  EXPECT_EQ(r["size"], json({{"width", 1000}, {"height", 700}}));
}

// The toolbar's first-start layout as stored, seen from the page and from storage.
constexpr const char* kFirstDock =
    R"(["open","back-10","prev-track","play","next-track","forward-10","loop-ab","transcript","screenshot","marker","memo","fullscreen"])";
// Pointer drags as the editor sees them: press on a button, move past the threshold, release.
constexpr const char* kDrag = R"(
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const centre = (el) => { const b = el.getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]; };
  const pointer = (type, target, [x, y]) => target.dispatchEvent(new PointerEvent(type,
      {pointerId: 1, isPrimary: true, button: 0, buttons: type === "pointerup" ? 0 : 1, clientX: x, clientY: y,
       bubbles: true, cancelable: true}));
  const drag = async (button, to) => {
    const from = centre(button);
    pointer("pointerdown", button, from);
    pointer("pointermove", button, [from[0] + 8, from[1]]);
    await frame();
    const ghost = document.querySelector(".toolbar-ghost") !== null;
    const end = centre(to);
    pointer("pointermove", document.elementFromPoint(...end), end);
    const marked = to.classList.contains("is-drop-target");
    pointer("pointerup", document.elementFromPoint(...end), end);
    await frame();
    return {ghost, marked, ghostLeft: document.querySelector(".toolbar-ghost") !== null};
  };
  const stored = () => JSON.parse(localStorage.getItem("videoplayer.toolbar.v1"));
)";

// The cases of one start, each a script of its own.
constexpr const char* kFirstStartLayout = R"(
    const ids = [...document.querySelectorAll("[data-toolbar-id]")].map((b) => b.dataset.toolbarId);
    const layout = JSON.parse(localStorage.getItem("videoplayer.toolbar.v1"));
    const all = [...layout.docked, ...layout.pooled];
    const cut = FIRST_DOCK.slice(layout.docked.length);
    const dockShown = [...document.querySelectorAll("#toolbar-dock [data-toolbar-id]")].map((b) => b.dataset.toolbarId);
    const poolShown = [...document.querySelectorAll("#toolbar-pool-list [data-toolbar-id]")].map((b) => b.dataset.toolbarId);
    const rows = [...document.querySelectorAll("#audio-shortcut-list .audio-shortcut-row")];
    return {ok: true,
            buttons: ids.length, distinct: new Set(ids).size,
            rows: rows.length,
            firstRow: [rows[0].querySelector(".audio-shortcut-label").textContent,
                       rows[0].querySelector(".audio-shortcut-key").textContent],
            everyIdOnce: all.length === 39 && new Set(all).size === 39 && ids.every((id) => all.includes(id)),
            dockIsPrefix: layout.docked.every((id, i) => id === FIRST_DOCK[i]),
            cutAtPoolFront: cut.every((id, i) => layout.pooled[i] === id) && layout.pooled[cut.length] === "speed-2",
            shownAsStored: JSON.stringify(dockShown) === JSON.stringify(layout.docked) &&
                           JSON.stringify(poolShown) === JSON.stringify(layout.pooled),
            flags: ["reverseToPool", "listeningDock", "studyDock"].map((f) => localStorage.getItem(`videoplayer.toolbar.${f}.v1`)),
            poolHidden: document.querySelector("#toolbar-pool").hidden,
            playTitle: document.querySelector("#play-button").title};
  )";

// ArrowLeft and Space come before Escape to show that the dialog and the menu do not close on just
// any key. elementFromPoint gives the topmost element at a control's centre, so for a control
// covered by the dialog closest() finds nothing and hit() is false. Both are closed again at the
// end, because the following cases run on the same page.
constexpr const char* kEscapeCloses = R"(
    const out = {ok: true};
    const key = (k) => window.dispatchEvent(new KeyboardEvent("keydown", {key: k, bubbles: true}));
    const settings = document.querySelector("#settings-overlay");
    const menu = document.querySelector("#controls-chrome-overlay");
    const menuButton = document.querySelector("#controls-chrome-button");
    document.querySelector("#settings-button").click();
    await until(() => !settings.hidden);
    out.pressed = document.querySelector("#settings-button").getAttribute("aria-pressed");
    // Above the dialog a press reaches the window's buttons, not the browser's controls.
    const hit = (q) => {
      const box = document.querySelector(q).getBoundingClientRect();
      const at = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return at !== null && at.closest(q) !== null;
    };
    out.aboveDialog = ["#file-browser-up", "#file-browser-search", ".file-browser-place", ".window-close"].map(hit);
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
  )";

// The listener is added before the theme changes, or the event could be missed. A storage event
// goes to other documents of the same origin and never to the one that writes, so the writes are
// made through an iframe. It also needs a changed text: the last write leaves out glass and so
// differs from what is stored. Where the page should keep its look there is nothing to wait for,
// so the script sleeps before it reads.
constexpr const char* kThemes = R"(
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
    other.remove(); // the next case starts from the page as it was
    return out;
  )";

// Needs kDrag in front of it for frame, drag and stored. The has-media class is set by hand and
// taken away at the end, because the cases share one page. The slot count follows from the dock's
// width at 44 pixels a slot: a dock of 540 pixels gives floor(540 / 44) = 12. The second drop goes
// to the last empty slot, so it tells whether a button appends or stays where it was dropped.
constexpr const char* kDragIntoTheDock = R"(
    const out = {ok: true};
    const $ = (sel) => document.querySelector(sel);
    // Nothing can open a file yet: show the playback bar as an open file would.
    document.body.classList.add("has-media");
    await frame(); await frame();
    let plays = 0;
    $("#play-button").addEventListener("click", () => plays++);

    $("#toolbar-edit-button").click();
    await frame(); await frame(); // the taller dock of slots has been fitted and drawn again
    out.editing = [document.body.classList.contains("is-toolbar-editing"), $("#toolbar-edit-button").getAttribute("aria-pressed"),
                   $("#toolbar-pool").hidden, $("#status").textContent];
    const slots = () => [...document.querySelectorAll("#toolbar-dock .toolbar-slot")];
    out.slots = slots().length >= stored().docked.length && slots().length === Math.floor($("#toolbar-dock").clientWidth / 44);
    $("#play-button").click();
    out.playsWhileEditing = plays;

    out.first = await drag($("#back-3-button"), slots()[1]);
    out.afterFirst = stored().docked.slice(0, 3);
    const empty = slots().filter((s) => s.classList.contains("is-empty")).at(-1);
    out.second = await drag($("#back-5-button"), empty);
    out.afterSecond = stored();
    out.sourceCleared = document.querySelectorAll(".is-dragging-source, .is-drop-target").length;
    out.dockShown = slots().filter((s) => s.classList.contains("is-filled")).map((s) => s.firstElementChild.dataset.toolbarId);

    // Open in the editor ends editing and saves before the file is chosen.
    $("#open-button").click();
    out.afterOpen = [document.body.classList.contains("is-toolbar-editing"), $("#toolbar-pool").hidden,
                     JSON.stringify(stored()) === JSON.stringify(out.afterSecond)];
    $("#play-button").click();
    out.playsAfter = plays;
    document.body.classList.remove("has-media"); // as it was for the next case
    return out;
  )";

// A click on a row's key button starts a capture, and the next usable key ends it. Each step
// builds on the one before: f stays with back-5, k goes to speed-2 and then to play, and memo gets
// m and loses it again. trim is still capturing when the menu is closed, which is what the count
// afterwards looks at.
constexpr const char* kAssignKeys = R"(
    const out = {ok: true};
    const $ = (sel) => document.querySelector(sel);
    const key = (k, extra = {}) => window.dispatchEvent(new KeyboardEvent("keydown", {key: k, bubbles: true, cancelable: true, ...extra}));
    const keyButton = (id) => $(`.audio-shortcut-key[data-shortcut-id="${id}"]`);
    $("#controls-chrome-button").click();
    keyButton("back-5").click();
    out.capturing = [keyButton("back-5").textContent, keyButton("back-5").classList.contains("is-capturing"),
                     document.activeElement === keyButton("back-5")];
    key("Shift", {shiftKey: true});
    out.afterShift = keyButton("back-5").classList.contains("is-capturing");
    key("F", {shiftKey: true});
    out.assigned = [keyButton("back-5").textContent, $("#back-5-button").title, localStorage.getItem("videoplayer.audioShortcuts.v1")];

    keyButton("fullscreen").click();
    key("x", {ctrlKey: true});
    out.ctrl = [$("#status").textContent, keyButton("fullscreen").classList.contains("is-capturing")];
    key("Escape");
    out.escape = [keyButton("fullscreen").textContent, !$("#controls-chrome-overlay").hidden];

    // A key moves from speed-2 to play; Backspace clears.
    keyButton("speed-2").click(); key("k");
    keyButton("play").click(); key("K");
    out.moved = [keyButton("speed-2").textContent, keyButton("play").textContent, $("#speed-2-button").title];
    keyButton("memo").click(); key("m");
    keyButton("memo").click(); key("Backspace");
    out.cleared = keyButton("memo").textContent;
    keyButton("trim").click();
    $("#controls-chrome-button").click();
    out.closeEndsCapture = document.querySelectorAll(".audio-shortcut-key.is-capturing").length;
    out.stored = JSON.parse(localStorage.getItem("videoplayer.audioShortcuts.v1"));
    return out;
  )";

// caught() turns a rejection into a value, so a refused call does not end the script. The
// literal's properties are evaluated in order, one await after another: the valid 900 × 600
// follows five refused calls and shows that the window still takes a size.
constexpr const char* kWindowOperations = R"(
    const caught = (p) => p.then(() => "done", (e) => e);
    return {ok: true,
            huge: await caught(s.invoke("window.set_size", {width: 1e12, height: 500, logical: true})),
            zero: await caught(s.invoke("window.set_size", {width: 800, height: 0, logical: true})),
            nan: await caught(s.invoke("window.set_size", {width: NaN, height: 500, logical: true})),
            far: await caught(s.invoke("window.set_position", {x: 0, y: -1e9, logical: true})),
            min: await caught(s.invoke("window.set_min_size", {width: 1e12, height: 1, logical: true})),
            fine: await caught(s.invoke("window.set_size", {width: 900, height: 600, logical: true})),
            size: await s.invoke("window.inner_size")};
  )";

// Last of its start: it takes the status line out of the page.
constexpr const char* kMissingElement = R"(
    const src = document.querySelector("script[type=module]").getAttribute("src");
    document.querySelector("#status").remove();
    let listeners = 0;
    const original = EventTarget.prototype.addEventListener;
    EventTarget.prototype.addEventListener = function (...args) { listeners++; return original.apply(this, args); };
    let error = null;
    try { await import(src + "?again"); } catch (e) { error = String(e && e.message); }
    EventTarget.prototype.addEventListener = original;
    return {ok: true, thrown: error, listeners};
  )";

// After a restart.
constexpr const char* kDockAfterRestart = R"(
    const dock = [...document.querySelectorAll("#toolbar-dock [data-toolbar-id]")].map((b) => b.dataset.toolbarId);
    return {ok: true, dock, stored: JSON.parse(localStorage.getItem("videoplayer.toolbar.v1"))};
  )";

// This start presses no key, so whatever key the titles and the row show has come from storage.
constexpr const char* kKeyAfterRestart = R"(
    const row = document.querySelector('.audio-shortcut-key[data-shortcut-id="back-5"]');
    return {ok: true, title: document.querySelector("#back-5-button").title, row: row.textContent,
            play: document.querySelector("#play-button").title};
  )";

// Switching the interface language reloads the page: a window brought to the minimum size
// keeps that size (the startup size applies at a window's first load only). Seen in a player
// window, which runs the same page and can reload under this test's script.
constexpr const char* kLanguageSwitchInAPlayer = R"(
    const out = {ok: true};
    const inPlayer = (script) => s.invoke("test.run_in_view", {label: "player-1", script});
    const size = () => s.invoke("window.inner_size", {label: "player-1"});
    await s.invoke("open_in_new_window", {path: null});
    const started = `return document.documentElement.hasAttribute("data-started") ? document.documentElement.lang : null;`;
    await until(async () => (await inPlayer(started)) === "ja");
    out.opened = await size();
    await s.invoke("window.set_size", {label: "player-1", width: 760, height: 480, logical: true});
    await until(async () => (await size()).width === 760);
    await inPlayer(`setTimeout(() => document.querySelector('input[name="ui-language"][value="en"]').click(), 0); return null;`);
    out.english = await until(async () => (await inPlayer(started).catch(() => null)) === "en");
    await sleep(1000);
    out.afterSwitch = await size();
    return out;
  )";

// One start from no data walks the cases that need no start of their own, then a restart reads
// what they stored. Each case keeps its own answer and checks, named after it.
TEST_F(MainPageTest, ToolbarKeysThemesAndWindowRulesFromOneStartAndARestart) {
  // The theme case imports this module by its address, so an empty one stops the test before the
  // app is started.
  const std::string module = window_appearance_module();
  ASSERT_FALSE(module.empty());
  // The two constants go in front because the layout case reads FIRST_DOCK and the theme case
  // WINDOW_APPEARANCE. The order of the list is part of the test: the cases share one page and its
  // storage, so the first-start layout has to be read before the drag changes it, and #status can
  // be removed only after the cases that read it.
  json r = run(std::string("const FIRST_DOCK = ") + kFirstDock + ";\n" +
               "const WINDOW_APPEARANCE = " + json(module).dump() + ";\n" +
               test::cases_in_one_launch({
                   {"AFirstStartStoresTheLayoutWithEveryButtonAndShortcutRow", kFirstStartLayout},
                   {"EscapeClosesTheOpenMenuOrDialog", kEscapeCloses},
                   {"ThemesColourThePageAndOtherWindowsFollow", kThemes},
                   {"ADragFromThePoolIntoTheDock", std::string(kDrag) + kDragIntoTheDock},
                   {"AnAssignedKeyShowsInItsTitleAndRow", kAssignKeys},
                   {"WindowOperationsRefuseSizesAndPositionsOutOfRange", kWindowOperations},
                   {"AMissingFixedElementStopsTheScriptBeforeAnyListener", kMissingElement},
               }));

  // The name has to match the one in the list above, since it is what ties these checks to their
  // answer in r.
  test::expect_case(r, "AFirstStartStoresTheLayoutWithEveryButtonAndShortcutRow",
                    [](const json& c) {
                      EXPECT_EQ(c["buttons"], 39);
                      EXPECT_EQ(c["distinct"], 39);
                      EXPECT_EQ(c["rows"], 35);
                      // Space plays without a key of the user's: the row names it.
                      EXPECT_EQ(c["firstRow"], json({"再生", "Space"}));
                      // The docked and pooled lists together must hold 39 ids without a repeat,
                      // and each button on the page must be among them.
                      EXPECT_EQ(c["everyIdOnce"], true);
                      // How many of the twelve first buttons the dock takes is left open; it must
                      // only keep them in order from the start. If ten fit, the dock ends with
                      // marker and the pool begins with memo and fullscreen, with speed-2 next at
                      // index 2. If all twelve fit, the pool begins with speed-2.
                      EXPECT_EQ(c["dockIsPrefix"], true);
                      EXPECT_EQ(c["cutAtPoolFront"], true);
                      EXPECT_EQ(c["shownAsStored"], true);
                      EXPECT_EQ(c["flags"], json({"1", "1", "1"}));
                      EXPECT_EQ(c["poolHidden"], true);
                      EXPECT_EQ(c["playTitle"], "再生");
                    });

  test::expect_case(r, "EscapeClosesTheOpenMenuOrDialog", [](const json& c) {
    EXPECT_EQ(c["pressed"], "true");
    // The three file browser controls lie under the open dialog and cannot be hit, while the
    // window's close button stays above it.
    EXPECT_EQ(c["aboveDialog"], json({false, false, false, true})) << c;
    // The value is the dialog's hidden flag, so false means that it is still open after the arrow
    // key.
    EXPECT_EQ(c["afterArrow"], false);
    EXPECT_EQ(c["afterEscape"], json({true, "false"}));
    EXPECT_EQ(c["menu"], json({false, "true"}));
    EXPECT_EQ(c["menuAfterSpace"], false);
    EXPECT_EQ(c["menuAfterEscape"], json({true, "false"}));
  });

  test::expect_case(r, "ThemesColourThePageAndOtherWindowsFollow", [](const json& c) {
    EXPECT_EQ(c["darkTheme"], "dark");
    EXPECT_EQ(c["dark"], "#000000");
    EXPECT_EQ(c["glassHidden"], true) << "no glass material on this system";
    EXPECT_EQ(c["event"], json({{"theme", "light"}, {"glass", false}}));
    EXPECT_EQ(c["stored"], json({{"theme", "light"}, {"glass", false}}));
    EXPECT_EQ(c["lightTheme"], "light");
    // The script waits for this colour before it reads it, because the theme attribute can change
    // before the window is painted again.
    EXPECT_EQ(c["light"], "#ffffff");
    EXPECT_EQ(c["windowTheme"], "light");
    // By then both the event and the stored value say dark, so light shows that this page has
    // followed neither.
    EXPECT_EQ(c["playerKeeps"], "light");
    // followAppearance takes over the stored value at once, and the iframe's write had left dark
    // there.
    EXPECT_EQ(c["followStart"], "dark");
    EXPECT_EQ(c["followEvent"], json({"light", false})) << "glass needs a Windows or Mac system";
    EXPECT_EQ(c["followStorage"], "dark");
  });

  // Kept outside the check because the restart further down is compared with it; the lambda
  // captures it by reference to fill it.
  json layout;
  test::expect_case(r, "ADragFromThePoolIntoTheDock", [&](const json& c) {
    EXPECT_EQ(c["editing"],
              json({true, "true", false, "ドラッグで追加・削除・並べ替えができます"}));
    EXPECT_EQ(c["slots"], true);
    // The counter is a click listener on the button itself, so zero means that the click never got
    // as far as the button's own listeners during editing.
    EXPECT_EQ(c["playsWhileEditing"], 0);
    // The helper first moves the pointer 8 pixels, which is enough to bring up the ghost. The
    // target is looked at just before the release, and the ghost has to be gone one frame after
    // it.
    EXPECT_EQ(c["first"], json({{"ghost", true}, {"marked", true}, {"ghostLeft", false}}));
    // A drop on the filled slot at index 1 inserts: open stays at 0, and back-10, which was at 1,
    // moves to 2.
    EXPECT_EQ(c["afterFirst"], json({"open", "back-3", "back-10"}));
    layout = c["afterSecond"];
    // This leaves the lambda only, so the cases below are still checked.
    ASSERT_TRUE(layout.is_object());
    EXPECT_EQ(layout["docked"].back(), "back-5") << "a drop on an empty slot appends";
    EXPECT_EQ(c["dockShown"], layout["docked"]);
    // The drag moves a button and does not copy it: back-3 is in the dock now and must be gone
    // from the pool.
    EXPECT_EQ(std::find(layout["pooled"].begin(), layout["pooled"].end(), "back-3"),
              layout["pooled"].end());
    EXPECT_EQ(c["sourceCleared"], 0);
    // Editing has ended and the pool is hidden; the last value says that the stored layout is the
    // same as after the second drop.
    EXPECT_EQ(c["afterOpen"], json({false, true, true}));
    EXPECT_EQ(c["playsAfter"], 0) << "without media the play button is disabled once editing ends";
  });

  test::expect_case(r, "AnAssignedKeyShowsInItsTitleAndRow", [](const json& c) {
    EXPECT_EQ(c["capturing"], json({"キーを押してください", true, true}));
    EXPECT_EQ(c["afterShift"], true) << "a modifier alone keeps the capture";
    // With Shift held the key arrives as "F". It is stored in lower case and shown in upper case,
    // in the row and in the button's title.
    EXPECT_EQ(c["assigned"], json({"F", "5秒戻る (F)", R"({"back-5":"f"})"}));
    // A refused combination says why in the status line and leaves the capture running; the Escape
    // that follows is what ends it.
    EXPECT_EQ(c["ctrl"], json({"Ctrl や Alt を含まないキーを押してください", true}));
    // Escape ends the capture and nothing more: the row is back to having no key, and the menu,
    // the second value, is still open.
    EXPECT_EQ(c["escape"], json({"未設定", true}));
    // "k" and "K" count as the same key. Giving it to play takes it from speed-2, whose row then
    // shows no key and whose title loses the suffix.
    EXPECT_EQ(c["moved"], json({"未設定", "K", "2倍速"}));
    EXPECT_EQ(c["cleared"], "未設定");
    EXPECT_EQ(c["closeEndsCapture"], 0);
    // A cleared or moved key leaves no entry behind: memo and speed-2 are absent, not stored as
    // empty.
    EXPECT_EQ(c["stored"], json({{"play", "k"}, {"back-5", "f"}}));
  });

  test::expect_case(r, "WindowOperationsRefuseSizesAndPositionsOutOfRange", [](const json& c) {
    // The message names the refused field, so these checks also show which of the values in a call
    // was turned down.
    EXPECT_EQ(c["huge"], "invalid number `width`");
    EXPECT_EQ(c["zero"], "invalid number `height`");
    EXPECT_EQ(c["nan"], "missing number `width`") << "NaN travels as null";
    EXPECT_EQ(c["far"], "invalid number `y`");
    EXPECT_EQ(c["min"], "invalid number `width`");
    EXPECT_EQ(c["fine"], "done");
  });

  // The added query gives the module a new address, so import() runs its start-up code again
  // instead of handing back the loaded module. addEventListener is wrapped for that time to count
  // its calls. Zero means that the elements are looked up before anything is registered, so a
  // failed start leaves no half-connected page.
  test::expect_case(r, "AMissingFixedElementStopsTheScriptBeforeAnyListener", [](const json& c) {
    EXPECT_EQ(c["thrown"], "Missing element: #status");
    EXPECT_EQ(c["listeners"], 0);
  });

  // The restart: the dragged layout and the assigned key as stored, then a player window's
  // language switch.
  r = run(test::cases_in_one_launch({
      {"ADragFromThePoolIntoTheDockSurvivesARestart", kDockAfterRestart},
      {"AnAssignedKeyShowsInItsTitleAndRowAfterARestart", kKeyAfterRestart},
      {"ALanguageSwitchKeepsTheWindowsSize", kLanguageSwitchInAPlayer},
  }));
  test::expect_case(r, "ADragFromThePoolIntoTheDockSurvivesARestart", [&](const json& c) {
    // layout is what was stored before the restart, and the order inside its lists is part of the
    // comparison.
    EXPECT_EQ(c["stored"], layout);
    EXPECT_EQ(c["dock"], layout["docked"]);
  });
  test::expect_case(r, "AnAssignedKeyShowsInItsTitleAndRowAfterARestart", [](const json& c) {
    EXPECT_EQ(c["title"], "5秒戻る (F)");
    EXPECT_EQ(c["row"], "F");
    // On the first start this title had no suffix, although Space plays; K was assigned by the
    // user's steps and is therefore named.
    EXPECT_EQ(c["play"], "再生 (K)");
  });
  // The click that switches the language is put off with setTimeout, so that the script's own
  // answer gets out before the page reloads. During the reload the page may be unable to answer;
  // catch() turns that into null and the polling goes on.
  test::expect_case(r, "ALanguageSwitchKeepsTheWindowsSize", [](const json& c) {
    EXPECT_EQ(c["opened"], json({{"width", 1280}, {"height", 860}})) << c;
    EXPECT_TRUE(c.value("english", false)) << c;
    // 1280 × 860 here would mean that the reload had applied the start-up size again. The script
    // waits a second before it reads the size, so a late resize would be seen as well.
    EXPECT_EQ(c["afterSwitch"], json({{"width", 760}, {"height", 480}})) << c;
  });
}

}  // namespace
