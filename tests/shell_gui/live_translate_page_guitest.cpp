// The live-translate page in the real application: segment events become bubbles and history,
// status events move the toggle, the history survives a reopen and keeps its newest 2000
// entries, the TXT and SRT exports through the save dialog, the settings panel and its extension
// connection, and a whole session against the engine stand-in with a caption posted to the bridge.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/identity.h"
#include "shell_gui/main_window_launch.h"
#include "support/app_script.h"
#include "support/engine_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Helpers for the script in window main, after the shared waits and their text as `WAITS`; `H`
// is put in front of every script run in the page.
constexpr const char* kLiveTranslatePagePrelude = R"JS(
  const s = window.__MIRAVANE__;
  const until = waits({tries: 1500, tolerant: true});
  const H = `${WAITS}
    const until = waits({tries: 1500});
    const q = (id) => document.getElementById(id);
    const bubbles = () => [...document.querySelectorAll("#lt-log .lt-bubble")].map((b) => ({
      id: Number(b.dataset.id), ja: b.querySelector(".lt-ja").textContent,
      en: b.querySelector(".lt-en").textContent, pending: b.classList.contains("is-pending"),
      origin: b.querySelector(".lt-origin").textContent}));
    const stored = () => JSON.parse(localStorage.getItem("videoplayer.liveTranslate.history.v1"));
    const view = () => ({toggle: q("lt-toggle").textContent,
      live: q("lt-toggle").classList.contains("is-live"), disabled: q("lt-toggle").disabled,
      status: q("lt-status-text").textContent, dot: q("lt-status-dot").className,
      note: !q("lt-settings-note").hidden, engine: q("lt-engine").textContent,
      engineError: q("lt-engine").classList.contains("is-error"), pick: !q("lt-pick-folder").hidden});
    const started = () => until(() => q("lt-engine").textContent !== "");
  `;
  const inView = (body) => s.invoke("test.run_in_view", {label: "live-translate", script: H + body});
  const segment = (p) => s.emit("live-translate://segment",
      Object.assign({origin: null, source: null, translation: null, isFinal: false}, p));
  const status = (phase, message) => s.emit("live-translate://status", {phase, message});
  const windowGone = () => until(async () =>
      !(await s.invoke("window.list")).includes("live-translate"));
  // After a script that marks the page (window.__old) and reloads it: the new page is there.
  const reloaded = () => until(async () => (await inView("return window.__old === undefined;")) === true);
  const out = {};
)JS";

// A POST of "/caption" as the extension sends it, on a connection closed after the answer.
long post_caption(std::uint16_t port, const std::string& key, const std::string& text) {
  // dump() escapes the text for JSON and adds no line breaks, so body.size() further down is the
  // exact number of bytes that follow the headers.
  const std::string body = json{{"text", text}, {"video_id", "v1"}}.dump();
  // The empty line after the headers ends them, and Content-Length must match the body in bytes,
  // not characters. "Connection: close" matters to the read loop below: it ends when the server
  // closes its side, so on a connection kept open the loop would go on waiting.
  const std::string request =
      "POST /caption HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\nx-vuruz-token: " +
      key + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
      body;
  // Nothing is checked here on purpose of control flow: a failed socket gives -1, connect then
  // fails on it too, and the function returns 0, a number no HTTP status has.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port and address go into the structure in network byte order, hence htons and htonl.
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // A short send counts as a failure, since the server would wait for the rest of the body.
  // MSG_NOSIGNAL turns a connection closed by the peer into an error return; without it SIGPIPE
  // would end the whole test process.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    // The answer may arrive in several pieces, so it is collected until recv gives 0 (closed) or a
    // negative value (error). The status is read only afterwards: "HTTP/1.1 " takes 9 characters,
    // so the number begins at offset 9 and atol stops at the space behind it.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  }
  ::close(fd);
  // "HTTP/1.1 200 OK"
  return answer.size() > 12 ? std::atol(answer.c_str() + 9) : 0;
}

// Runs the application as a separate process, once per test. The test body hands a JavaScript text
// to run(), the script drives the page and collects what it sees in `out`, and the C++
// expectations look at that object after the process has ended. googletest constructs a new
// fixture for each test, so each one begins with its own empty folder and no history from another.
class LiveTranslatePageTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no application is started without
    // a display.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
    // `home` and `resources` are handed to the application by run(); `data` and `cache` are where
    // the session test later looks for the bridge key and the engine log.
    for (const char* d : {"data", "cache", "runtime", "home", "resources"}) {
      fs::create_directories(dir / d);
    }
    // The XDG base directory specification asks for a runtime folder that only its owner can
    // enter. create_directories leaves the mode to the umask, so it is set here.
    chmod((dir / "runtime").c_str(), 0700);
  }

  // Returns the script's result object, or an empty object if there was none. A failed exit code
  // or a missing `ok` is reported here but does not stop the test, so callers check for an empty
  // result before they read keys. Scripts set out.ok as their last step; one that throws halfway
  // therefore leaves it unset.
  json run(const std::string& script, const std::string& language,
           std::vector<std::string> env = {}) {
    // The shared waits go in twice: as a JSON string, which is also a valid JavaScript literal,
    // for the prelude to paste into scripts sent to the page, and as plain code for the script in
    // window main. The order is fixed, because the prelude uses both and the test's script uses
    // the prelude.
    auto file = dir.write("script.js", "const WAITS = " + json(test::kWaits).dump() + ";\n" +
                                           test::kWaits + kLiveTranslatePagePrelude + script);
    // The command starts with `env`, which takes NAME=VALUE arguments up to the first one of
    // another form and runs the rest. All variables therefore have to come before `timeout`.
    std::vector<std::string> argv{"env", "HOME=" + (dir / "home").string(),
                                  // No extension folder among the resources.
                                  "MIRAVANE_TEST_RESOURCE_DIR=" + (dir / "resources").string()};
    argv.insert(argv.end(), env.begin(), env.end());
    // A hanging application gets a TERM signal after 240 seconds and a KILL 10 seconds later.
    // `timeout` then exits with a code other than 0, which the check below reports.
    for (std::string a : {"timeout", "-k", "10", "240", MIRAVANE_APP_PATH}) argv.push_back(a);
    argv.push_back("--test-script=" + file.string());
    argv.push_back("--test-view=main");
    auto app = test::run_app_script(dir, argv, language);
    // EXPECT rather than ASSERT: the ASSERT macros return without a value and do not compile in a
    // function that returns json.
    EXPECT_EQ(app.code, 0) << app.out << app.errors;
    // is_object() has to be asked first, since value() throws on any other JSON type, such as the
    // null of a run without a result.
    EXPECT_TRUE(app.result.is_object() && app.result.value("ok", false)) << app.out << app.errors;
    return app.result.is_object() ? app.result : json::object();
  }

  test::TempDir dir;
};

// The steps build on each other. Bubbles 7 and 8 from the first part are the two expected on top
// after the reopen, the scrolling part adds 30 and then 2 more, and only after the reopen is the
// history cleared and replaced by the fixed one for the exports. A segment added anywhere before
// the reopen changes the counts 32 and 34.
TEST_F(LiveTranslatePageTest, SegmentsBecomeBubblesAndStatusEventsMoveTheToggle) {
  // Has no extension: the script answers the save dialog with this path for both exports, and the
  // files are read back below as live.txt and live.srt.
  const fs::path base = dir / "live";
  // Two levels of script meet here. `${...}` inside a backtick text is filled in by window main
  // before the page gets the text, so `entries` and BASE arrive as literals; the entries are
  // stringified twice because setItem needs a string literal that itself holds JSON. Events reach
  // the page asynchronously, so reads wait with until() for their effect. The reload is put off
  // with setTimeout so that the call can still answer before its page goes away.
  const std::string script = "const BASE = " + json(base.string()).dump() + ";\n" + R"JS(
    await s.invoke("open_live_translate_window");
    out.start = await inView(`await started(); return Object.assign(view(),
        {title: document.title, empty: !q("lt-empty").hidden, bridge: q("lt-bridge-status").textContent,
         maximize: q("lt-maximize").title});`);

    await segment({id: 7, origin: "youtube", source: "Good morning"});
    out.preview = await inView(`await until(() => bubbles().length === 1); return bubbles();`);
    await segment({id: 7, origin: "youtube", source: "Good morning everyone.", isFinal: true});
    await segment({id: 7, translation: "おはよう"});
    out.previewTranslation = await inView(
        `await until(() => bubbles()[0].ja === "おはよう"); return bubbles();`);
    await segment({id: 7, translation: "皆さん、おはようございます。", isFinal: true});
    await segment({id: 7, translation: "遅れた訳"});
    await segment({id: 8, source: "Um.", isFinal: true});
    await segment({id: 8, translation: "", isFinal: true});
    out.done = await inView(`
      await until(() => bubbles().length === 2 && !bubbles()[1].pending);
      await until(() => stored()?.length === 2 && stored()[1].done);
      return {bubbles: bubbles(), stored: stored(), empty: !q("lt-empty").hidden};`);

    await status("listening", "YouTube字幕を待っています");
    out.listening = await inView(`await until(() => view().live); return view();`);
    await status("stopped", "止めました");
    out.stopped = await inView(`await until(() => !view().live); return view();`);
    // A long message wraps in the status line and the footer instead of being cut.
    await status("error", "うまくいきませんでした。翻訳モデルが準備されていません。「● 聞く」を押すと準備の画面が開きます。");
    out.error = await inView(`await until(() => view().dot.includes("error"));
      return Object.assign(view(), {whole: ["lt-status-text", "lt-engine"].map((id) => q(id).scrollWidth <= q(id).clientWidth)});`);
    await status("starting", "翻訳エンジンを準備しています…");
    out.shortcut = await inView(`
      await until(() => view().live);
      document.dispatchEvent(new KeyboardEvent("keydown",
          {key: "L", ctrlKey: true, altKey: true, bubbles: true, cancelable: true}));
      return view();`);
    const stopCalls = async () => (await s.invoke("test.call_log"))
        .filter((c) => c.command === "live_translate_stop").map((c) => c.label);
    await until(async () => (await stopCalls()).length > 0);
    out.stopCalls = await stopCalls();

    // Menus: the context menu on a bubble near the corner, then the export menu.
    out.menus = await inView(`
      const r = {};
      const bubble = document.querySelector(".lt-bubble");
      bubble.dispatchEvent(new MouseEvent("contextmenu",
          {bubbles: true, cancelable: true, clientX: innerWidth - 2, clientY: innerHeight - 2}));
      const menu = q("lt-menu");
      const box = menu.getBoundingClientRect();
      r.context = {shown: !menu.hidden, items: [...menu.children].map((b) => b.textContent),
                   inside: box.right <= innerWidth - 4 && box.bottom <= innerHeight - 4,
                   focused: document.activeElement === menu.firstElementChild};
      document.dispatchEvent(new KeyboardEvent("keydown", {key: "Escape", bubbles: true}));
      r.escaped = menu.hidden;
      q("lt-export").click();
      r.exportItems = [...menu.children].map((b) => b.textContent);
      r.exportGap = menu.getBoundingClientRect().top - q("lt-export").getBoundingClientRect().bottom;
      document.dispatchEvent(new MouseEvent("mousedown", {bubbles: true}));
      r.closedOutside = menu.hidden;
      return r;`);

    // Many bubbles make the log scroll; away from the bottom new ones are counted.
    for (let id = 100; id < 130; id++) await segment({id, source: "Line " + id + " of a long talk."});
    out.unseen = await inView(`
      await until(() => bubbles().length === 32);
      const log = q("lt-log");
      const r = {followed: log.scrollHeight - log.scrollTop - log.clientHeight < 80,
                 buttonBefore: !q("lt-new-messages").hidden};
      log.scrollTop = 0;
      await sleep(100);
      return r;`);
    await segment({id: 200, source: "New one."});
    await segment({id: 101, translation: "更新"});
    await segment({id: 201, source: "And another."});
    out.unseenAfter = await inView(`
      await until(() => bubbles().length === 34 && bubbles().some((b) => b.ja === "更新"));
      const r = {button: q("lt-new-messages").textContent, shown: !q("lt-new-messages").hidden};
      q("lt-new-messages").click();
      await sleep(100);
      const log = q("lt-log");
      r.afterClick = {shown: !q("lt-new-messages").hidden,
                      atBottom: log.scrollHeight - log.scrollTop - log.clientHeight < 80};
      return r;`);

    // The history comes back with the window, once written.
    await inView(`await until(() => stored()?.length === bubbles().length &&
        stored().some((e) => e.ja === "更新")); return null;`);
    await s.invoke("window.close", {label: "live-translate"});
    out.closed = await windowGone();
    await s.invoke("open_live_translate_window");
    out.reopened = await inView(`await started(); return bubbles().slice(0, 2).concat([bubbles().length]);`);

    out.cleared = await inView(`
      q("lt-clear").click();
      await until(() => stored()?.length === 0);
      const r = {bubbles: bubbles().length, empty: !q("lt-empty").hidden, stored: stored(),
                 button: !q("lt-new-messages").hidden};
      q("lt-export").click();
      q("lt-menu").firstElementChild.click();
      await until(() => q("lt-status-text").textContent === "書き出す訳がありません");
      r.exportStatus = q("lt-status-text").textContent;
      return r;`);

    // Exports of a known history through the save dialog, answered without an extension so the
    // dialog's one filter adds it: TXT with the English, SRT after the English is turned off.
    const T = Date.UTC(2026, 0, 5, 9, 30, 0);
    const entries = [
      {id: 1, origin: "youtube", en: "Hello there.", ja: "こんにちは。", done: true, at: T, endAt: T + 500},
      {id: 2, origin: "audio", en: "Um.", ja: "", done: true, at: T + 1000, endAt: T + 1000},
      {id: 3, origin: "audio", en: "Second one.", ja: "二つ目です。", done: true, at: T + 3000, endAt: T + 3000},
      {id: 4, origin: "audio", en: "Right after.", ja: "すぐ次。", done: true, at: T + 3300, endAt: T + 3300},
      {id: 5, origin: "audio", en: "Still talk", ja: "途中", done: false, at: T + 5000, endAt: T + 6000},
      {id: 6, origin: "audio", en: " ", ja: "", done: true, at: T + 6000, endAt: T + 6000},
      {id: 7, origin: "youtube", en: "", ja: "長い文です。", done: true, at: T + 20000, endAt: T + 40000},
    ];
    await inView(`localStorage.setItem("videoplayer.liveTranslate.history.v1",
        ${JSON.stringify(JSON.stringify(entries))});
      window.__old = true;
      setTimeout(() => location.reload(), 0);
      return null;`);
    await reloaded();
    out.exported = await inView(`
      await started();
      await until(() => bubbles().length === ${entries.length});
      const answer = (path) => window.__MIRAVANE__.invoke("test.answer_save_dialog",
          {path, filter: 0, overwrite: false});
      const exportItem = async (index) => {
        q("lt-status-text").textContent = "";
        q("lt-export").click();
        q("lt-menu").children[index].click();
        await until(() => q("lt-status-text").textContent !== "");
        return q("lt-status-text").textContent;
      };
      const r = {times: ${JSON.stringify(entries.map((e) => e.at))}
          .map((at) => new Date(at).toLocaleTimeString())};
      await answer(${JSON.stringify(BASE)});
      r.txt = await exportItem(0);
      q("lt-source").click();
      await answer(${JSON.stringify(BASE)});
      r.srt = await exportItem(1);
      return r;`);
    out.ok = true;
    return out;
  )JS";
  json r = run(script, "ja");
  // Stops here when the run gave nothing. Some of the checks below read through const references,
  // and a missing key is not allowed in operator[] on a const json.
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r["start"]["title"], "ライブ配信同時翻訳");
  EXPECT_EQ(r["start"]["toggle"], "● 聞く");
  // No engine here: the top line says so too, not "ready".
  EXPECT_EQ(r["start"]["status"], "準備が必要です");
  EXPECT_EQ(r["start"]["dot"], "lt-status-dot is-stopped");
  EXPECT_EQ(r["start"]["note"], false);
  EXPECT_EQ(r["start"]["empty"], true);
  EXPECT_EQ(r["start"]["bridge"], "未接続");
  EXPECT_EQ(r["start"]["maximize"], "最大化");
  // No engine here: the engine line shows why, with the folder button.
  EXPECT_EQ(r["start"]["engineError"], true);
  EXPECT_EQ(r["start"]["pick"], true);
  EXPECT_NE(r["start"]["engine"], "");

  // Before a translation arrives the bubble shows "…" in its place. Comparing whole objects
  // ignores the order of the keys, but an extra or missing key fails.
  EXPECT_EQ(r["preview"], json::parse(R"([{"id":7,"ja":"…","en":"Good morning","pending":true,
                                          "origin":"YouTube字幕"}])"));
  // isFinal belongs to the text the event carries. The source was final here and the translation
  // only a preview, so the English is the finished sentence while the bubble is still pending.
  EXPECT_EQ(r["previewTranslation"][0]["ja"], "おはよう");
  EXPECT_EQ(r["previewTranslation"][0]["en"], "Good morning everyone.");
  EXPECT_EQ(r["previewTranslation"][0]["pending"], true);
  // Bubble 7 keeps its final translation although another, non-final one came after it. Bubble 8
  // got an empty final translation: it stops being pending but goes on showing "…", and without an
  // origin in its events it is labelled as PC audio.
  EXPECT_EQ(r["done"]["bubbles"], json::parse(R"([
      {"id":7,"ja":"皆さん、おはようございます。","en":"Good morning everyone.","pending":false,
       "origin":"YouTube字幕"},
      {"id":8,"ja":"…","en":"Um.","pending":false,"origin":"PC音声"}])"));
  EXPECT_EQ(r["done"]["empty"], false);
  const json& stored = r["done"]["stored"];
  // An ASSERT, because the lines below index both entries.
  ASSERT_EQ(stored.size(), 2u) << stored;
  EXPECT_EQ(stored[0]["id"], 7);
  EXPECT_EQ(stored[0]["origin"], "youtube");
  EXPECT_EQ(stored[0]["ja"], "皆さん、おはようございます。");
  EXPECT_EQ(stored[0]["done"], true);
  // Times are milliseconds since 1970 from JavaScript; they are far below 2^53, so a double holds
  // them exactly.
  EXPECT_LE(stored[0]["at"].get<double>(), stored[0]["endAt"].get<double>());
  EXPECT_EQ(stored[1]["origin"], "audio");
  // The history keeps the empty text itself; the "…" seen in the bubble is only drawn.
  EXPECT_EQ(stored[1]["ja"], "");
  EXPECT_EQ(stored[1]["done"], true);

  EXPECT_EQ(r["listening"]["toggle"], "■ 止める");
  // The settings note is visible while a session is live and hidden again once it has stopped, as
  // the check on `stopped` shows.
  EXPECT_EQ(r["listening"]["note"], true);
  EXPECT_EQ(r["listening"]["status"], "YouTube字幕を待っています");
  EXPECT_EQ(r["listening"]["dot"], "lt-status-dot is-listening");
  EXPECT_EQ(r["stopped"]["toggle"], "● 聞く");
  EXPECT_EQ(r["stopped"]["note"], false);
  EXPECT_EQ(r["stopped"]["status"], "止めました");
  // The error message appears in the engine line in full. The two adjacent literals are one string
  // for the compiler; the break in the middle is not part of the text.
  EXPECT_EQ(r["error"]["engine"],
            "うまくいきませんでした。翻訳モデルが準備されていません。「● "
            "聞く」を押すと準備の画面が開きます。");
  // One value per line, the status and the engine line: the content is no wider than its element,
  // so the message has wrapped.
  EXPECT_EQ(r["error"]["whole"], json({true, true}));
  EXPECT_EQ(r["error"]["engineError"], true);
  EXPECT_EQ(r["error"]["live"], false);
  // Ctrl+Alt+L while starting stops: the toggle waits for the session's own report.
  EXPECT_EQ(r["stopCalls"], json({"live-translate"}));
  // Read in the same step as the key press, with no status event in between, so the toggle locks
  // itself as soon as it has asked for the stop.
  EXPECT_EQ(r["shortcut"]["disabled"], true);

  const json& menus = r["menus"];
  EXPECT_EQ(menus["context"]["shown"], true);
  EXPECT_EQ(menus["context"]["items"], json({"コピー", "原文と一緒にコピー"}));
  // The click was 2 pixels from the bottom right corner. A menu opened at that point would reach
  // out of the window, so it has to move in until at least 4 pixels are left on both sides.
  EXPECT_EQ(menus["context"]["inside"], true);
  EXPECT_EQ(menus["context"]["focused"], true);
  EXPECT_EQ(menus["escaped"], true);
  EXPECT_EQ(menus["exportItems"], json({"テキスト（TXT）で書き出す", "字幕（SRT）で書き出す"}));
  // The export menu hangs 4 pixels below its button; the half pixel of tolerance is for fractional
  // layout positions.
  EXPECT_NEAR(menus["exportGap"].get<double>(), 4.0, 0.5);
  EXPECT_EQ(menus["closedOutside"], true);

  // The log was at its end while the 30 segments came in, so it kept scrolling with them. Less
  // than 80 pixels from the bottom counts as being there.
  EXPECT_EQ(r["unseen"]["followed"], true);
  EXPECT_EQ(r["unseen"]["buttonBefore"], false);
  // Two new bubbles count; the update of an existing one does not.
  EXPECT_EQ(r["unseenAfter"]["button"], "↓ 新しいメッセージ 2件");
  EXPECT_EQ(r["unseenAfter"]["shown"], true);
  // Pressing the button scrolls to the newest bubble and hides the button. A list made only of
  // pairs that begin with a string becomes a JSON object.
  EXPECT_EQ(r["unseenAfter"]["afterClick"], json({{"shown", false}, {"atBottom", true}}));

  EXPECT_EQ(r["closed"], true);
  // Two bubbles and, as third item, the number of all bubbles.
  ASSERT_EQ(r["reopened"].size(), 3u) << r["reopened"];
  EXPECT_EQ(r["reopened"][0], r["done"]["bubbles"][0]);
  // Its translation was stored as an empty text, so equality here also means that the restored
  // bubble draws the "…" again.
  EXPECT_EQ(r["reopened"][1], r["done"]["bubbles"][1]);
  // 2 from the first part, 30 from the loop and 2 from the unseen count. Those last 32 had no
  // final text, so unfinished entries survive the reopen as well.
  EXPECT_EQ(r["reopened"][2], 34);
  // Export on an empty history ends with a message in the status line. No dialog answer has been
  // prepared at this point of the script.
  EXPECT_EQ(r["cleared"], json({{"bubbles", 0},
                                {"empty", true},
                                {"stored", json::array()},
                                {"button", false},
                                {"exportStatus", "書き出す訳がありません"}}));

  // TXT: every entry with text, in the web view's time format, blank-line separated, then the
  // credit; the blank entry is left out and the one without English shows its translation alone.
  const json& exported = r["exported"];
  EXPECT_EQ(exported["txt"], "書き出しました");
  EXPECT_EQ(exported["srt"], "書き出しました");
  // One time per entry of the fixed history, also for those an export leaves out, so that the
  // index below is the position in `entries`.
  ASSERT_EQ(exported["times"].size(), 7u) << exported;
  // The expected time comes from toLocaleTimeString in the page itself, because its form depends
  // on locale and time zone. The index counts from 0: at(4) belongs to id 5.
  auto at = [&](std::size_t i) { return "[" + exported["times"][i].get<std::string>() + "] "; };
  // Id 2 has no translation, so its first line is just the time and a space, followed by the
  // English. Id 5 is unfinished and still written. at(5) does not appear, since id 6 holds nothing
  // but a space.
  EXPECT_EQ(test::read_file(base.string() + ".txt"),
            at(0) + "こんにちは。\nHello there.\n\n" + at(1) + "\nUm.\n\n" + at(2) +
                "二つ目です。\nSecond one.\n\n" + at(3) + "すぐ次。\nRight after.\n\n" + at(4) +
                "途中\nStill talk\n\n" + at(6) + "長い文です。\n\ntranslated by VUrUz\n");
  // SRT: only done entries with a translation, timed from the first: an end reaches 1500 ms past
  // the last source change, stops at the next start, at most 10 s, at least 800 ms; no credit.
  EXPECT_EQ(test::read_file(base.string() + ".srt"),
            "1\n00:00:00,000 --> 00:00:02,000\nこんにちは。\n\n"
            "2\n00:00:03,000 --> 00:00:03,800\n二つ目です。\n\n"
            "3\n00:00:03,300 --> 00:00:04,800\nすぐ次。\n\n"
            "4\n00:00:20,000 --> 00:00:30,000\n長い文です。\n");
}

// The history is written from window main before the page is opened, which works because both
// windows share one localStorage and the page reads it when it loads. The settings are then read
// back from the same storage, directly after the clicks that change them.
TEST_F(LiveTranslatePageTest, TheNewestEntriesSettingsAndTheExtensionPanel) {
  // Assigning `value` from a script fires no event, so the panel part dispatches them by hand:
  // `change` for the form and `input` for the glossary. The long texts reuse id 5000 and so update
  // a bubble that is already there.
  json r = run(R"JS(
    const entries = [];
    for (let i = 1; i <= 2000; i++) {
      entries.push({id: i, origin: "audio", en: "e" + i, ja: "j" + i, done: true,
                    at: 1700000000000 + i, endAt: 1700000000000 + i});
    }
    // Items without a numeric id are dropped when read.
    entries.push({id: "x", en: "no id"});
    localStorage.setItem("videoplayer.liveTranslate.history.v1", JSON.stringify(entries));
    await s.invoke("open_live_translate_window");
    out.restored = await inView(`await started(); const b = bubbles(); const log = q("lt-log");
      return {count: b.length, first: b[0].id, last: b.at(-1).id,
              atBottom: log.scrollHeight - log.scrollTop - log.clientHeight < 80,
              toggle: view().toggle, bridge: q("lt-bridge-status").textContent};`);
    await segment({id: 5000, source: "new"});
    out.limited = await inView(`await until(() => bubbles().some((b) => b.id === 5000));
      const b = bubbles(); return {count: b.length, first: b[0].id, last: b.at(-1).id};`);
    // Unbroken Latin text (an address, a run-on model output) wraps inside its bubble.
    await segment({id: 5000, source: "https://example.invalid/" + "averylongpathsegment".repeat(20)});
    await segment({id: 5000, translation: "RunOnModelOutput".repeat(30)});
    out.wrapped = await inView(`
      await until(() => bubbles().some((b) => b.id === 5000 && b.ja.startsWith("RunOn")));
      const bubble = document.querySelector('.lt-bubble[data-id="5000"]');
      const right = (e) => e.getBoundingClientRect().right;
      const fits = (e) => e.clientWidth > 0 && e.scrollWidth <= e.clientWidth && right(e) <= right(bubble);
      const log = q("lt-log");
      return {ja: fits(bubble.querySelector(".lt-ja")), en: fits(bubble.querySelector(".lt-en")),
              bubble: right(bubble) <= right(log), logScrolls: log.scrollWidth > log.clientWidth};`);

    out.panel = await inView(`
      const r = {hidden: q("lt-settings").hidden};
      q("lt-settings-button").click();
      r.pressed = q("lt-settings-button").getAttribute("aria-pressed");
      r.shown = !q("lt-settings").hidden;
      r.openDisabled = await until(() => q("lt-open-extension").disabled);
      return r;`);
    await s.emit("live-translate://bridge", {kind: "error", message: "Wrong key"});
    out.bridgeError = await inView(`
      await until(() => q("lt-bridge-status").textContent.startsWith("Wrong key"));
      return {text: q("lt-bridge-status").textContent, cls: q("lt-bridge-status").className,
              status: view().status};`);
    await status("listening", "Waiting for YouTube captions");
    await s.emit("live-translate://bridge", {kind: "caption", message: "Receiving YouTube captions"});
    out.bridgeCaption = await inView(`
      await until(() => view().status === "Receiving YouTube captions");
      return {text: q("lt-bridge-status").textContent, cls: q("lt-bridge-status").className,
              status: view().status, note: view().note};`);

    out.settings = await inView(`
      q("lt-font-up").click();
      q("lt-font-up").click();
      q("lt-source").click();
      document.querySelector('input[name="lt-mode"][value="captions"]').click();
      const form = q("lt-form");
      form.value = "plain";
      form.dispatchEvent(new Event("change"));
      q("lt-easy").click();
      const g = q("lt-glossary");
      g.value = "GPU => ジーピーユー";
      g.dispatchEvent(new Event("input"));
      const bubble = document.querySelector(".lt-bubble:last-of-type");
      const en = () => getComputedStyle(bubble.querySelector(".lt-en")).display !== "none";
      const r = {stored: JSON.parse(localStorage.getItem("videoplayer.liveTranslate.v1")),
                 font: getComputedStyle(bubble.querySelector(".lt-ja")).fontSize,
                 hide: document.body.classList.contains("hide-source"),
                 pressed: q("lt-source").getAttribute("aria-pressed"), enHidden: !en()};
      bubble.click();
      r.clickShows = bubble.classList.contains("show-source") && en();
      q("lt-source").click();
      q("lt-source").click();
      r.clearedBySource = !bubble.classList.contains("show-source") && !en();
      for (let i = 0; i < 20; i++) q("lt-font-down").click();
      r.smallest = JSON.parse(localStorage.getItem("videoplayer.liveTranslate.v1")).font;
      for (let i = 0; i < 20; i++) q("lt-font-up").click();
      r.largest = JSON.parse(localStorage.getItem("videoplayer.liveTranslate.v1")).font;
      return r;`);
    out.ok = true;
    return out;
  )JS",
               "en");
  ASSERT_FALSE(r.empty());
  // 2001 items were stored; the one with the id "x" is dropped, which leaves exactly 2000.
  EXPECT_EQ(r["restored"], json({{"count", 2000},
                                 {"first", 1},
                                 {"last", 2000},
                                 {"atBottom", true},
                                 {"toggle", "● Listen"},
                                 {"bridge", "Not connected"}}));
  // One entry more than the limit pushes out the oldest: 2001 become 2000, and the first id moves
  // from 1 to 2.
  EXPECT_EQ(r["limited"], json({{"count", 2000}, {"first", 2}, {"last", 5000}}));
  // Both texts stay inside the bubble and the bubble inside the log, so the log gets no horizontal
  // scrolling.
  EXPECT_EQ(r["wrapped"],
            json({{"ja", true}, {"en", true}, {"bubble", true}, {"logScrolls", false}}));
  // The script waits for the button to become disabled, as the resource folder given to the
  // application holds no extension to open.
  EXPECT_EQ(r["panel"],
            json({{"hidden", true}, {"pressed", "true"}, {"shown", true}, {"openDisabled", true}}));
  // The page puts something in full-width brackets behind the message. Only the message and the
  // brackets are fixed here, so the start and the end are compared and not the whole text.
  const std::string error_text = r["bridgeError"]["text"];
  EXPECT_TRUE(error_text.starts_with("Wrong key（") && error_text.ends_with("）")) << error_text;
  EXPECT_EQ(r["bridgeError"]["cls"], "lt-hint is-error");
  // A bridge error stays in the panel and leaves the top status line as it was. The caption
  // message below, sent while listening, does reach the top line; the script waits for that.
  EXPECT_EQ(r["bridgeError"]["status"], "Setup needed");
  EXPECT_TRUE(
      r["bridgeCaption"]["text"].get<std::string>().starts_with("Receiving YouTube captions（"));
  EXPECT_EQ(r["bridgeCaption"]["cls"], "lt-hint is-ok");
  EXPECT_EQ(r["bridgeCaption"]["note"], true);

  const json& settings = r["settings"];
  // The whole object is compared, so a new setting has to be added here too. `root` and
  // `autoScroll` were not touched and show their defaults. This copy was taken before the later
  // clicks on the source and font buttons.
  EXPECT_EQ(settings["stored"], json({{"root", nullptr},
                                      {"font", 24},
                                      {"showSource", false},
                                      {"autoScroll", true},
                                      {"mode", "captions"},
                                      {"form", "plain"},
                                      {"easy", true},
                                      {"glossary", "GPU => ジーピーユー"}}));
  // The size in effect on the bubble, which has to agree with the stored 24.
  EXPECT_EQ(settings["font"], "24px");
  EXPECT_EQ(settings["hide"], true);
  EXPECT_EQ(settings["pressed"], "false");
  EXPECT_EQ(settings["enHidden"], true);
  // With the English hidden for the whole page, a click on one bubble brings back its own.
  EXPECT_EQ(settings["clickShows"], true);
  // Turning the English on and off again for the page also forgets the single bubble that was
  // opened by a click.
  EXPECT_EQ(settings["clearedBySource"], true);
  // 20 steps in each direction are more than the range holds, so these two values are the limits
  // at which the size stops.
  EXPECT_EQ(settings["smallest"], 14);
  EXPECT_EQ(settings["largest"], 40);
}

// A whole session against the engine stand-in: the toggle starts it in captions mode, a page
// opened during it shows it as listening, a caption posted to the bridge fills its bubble,
// Ctrl+Alt+L stops it, and a start the engines refuse shows why.
TEST_F(LiveTranslatePageTest, SessionsAgainstTheEngineStandIn) {
  // What the back end answers here for an installation without a speech server.
  const std::string kNoSpeechServer =
      "PC音声の翻訳には音声認識サーバーが必要ですが、準備されていません";
  // The place where the application finds an engine without being told: the page starts with a
  // null root, and the engine line is later expected to show this path.
  const fs::path own_root = dir / "data" / config::kToolsFolderName / "live-translate";
  test::install_engine_standin(own_root);
  // Ports that are free at this moment, so that the test does not meet a server already running on
  // the machine. The bridge port is needed on both sides, by the application through its
  // environment and by the poster thread.
  const std::uint16_t translation = test::free_loopback_port();
  const std::uint16_t bridge = test::free_loopback_port();
  // The signal between the two processes: the script writes this file once the reloaded page shows
  // the session, and the poster thread waits for it to exist.
  const fs::path go = dir / "post-caption.txt";

  // Posts the caption once the page asks for it, with the key the app keeps.
  std::atomic<bool> finished{false};
  // Stays 0 if the caption was not sent or got no answer, so the check for 200 covers both cases.
  std::atomic<long> posted{0};
  // Runs beside the application, since run() blocks until that has ended. Between here and the
  // join there must be no ASSERT or return: destroying a thread that can still be joined calls
  // std::terminate.
  std::thread poster([&] {
    while (!finished && !fs::exists(go)) std::this_thread::sleep_for(20ms);
    // The wait also ends when the run is over. Without the file there is nothing to post and no
    // application left to receive it.
    if (finished) return;
    std::string key;
    // The key is looked up by file name anywhere below the data folder, so the test does not
    // depend on the subfolder. This happens only after the signal, when the session is already
    // listening.
    for (const auto& e : fs::recursive_directory_iterator(dir / "data")) {
      if (e.path().filename() == "live-translate-bridge-token.txt") key = test::read_file(e.path());
    }
    // One complete sentence and the beginning of another, so that the page has to finish the first
    // without waiting for the rest.
    posted = post_caption(bridge, key, "Good morning everyone. Today we");
  });

  // The settings go into localStorage before the window opens, because the page takes them from
  // there. `ready` is read before the click on the toggle and kept next to the view after it. At
  // the end the script waits until the back end itself says that no session is running, so that
  // the refused start does not meet the old one.
  const std::string script = "const GO = " + json(go.string()).dump() + ";\n" + R"JS(
    // The learner's form, glossary and easy Japanese, as the settings panel stores them.
    localStorage.setItem("videoplayer.liveTranslate.v1", JSON.stringify({mode: "captions",
        form: "polite", glossary: "everyone => 皆さん", easy: true}));
    await s.invoke("open_live_translate_window");
    out.listening = await inView(`
      await started();
      const ready = view().status;
      q("lt-toggle").click();
      await until(() => view().dot.includes("listening"));
      return Object.assign(view(), {ready});`);
    // A page opened while the session runs shows it as listening.
    await inView(`window.__old = true; setTimeout(() => location.reload(), 0); return null;`);
    await reloaded();
    out.opened = await inView(`await until(() => view().status === "聞いています"); return view();`);
    await s.invoke("write_sidecar_text", {path: GO, contents: "go"});
    out.caption = await inView(`
      await until(() => bubbles().some((b) => !b.pending && b.ja !== "…"));
      await until(() => view().status === "YouTube字幕を受け取っています");
      return {bubbles: bubbles(), status: view().status, bridge: q("lt-bridge-status").className};`);
    // Ctrl+Alt+L presses the toggle: the session stops.
    out.stopped = await inView(`
      document.dispatchEvent(new KeyboardEvent("keydown",
          {key: "l", ctrlKey: true, altKey: true, bubbles: true, cancelable: true}));
      await until(() => view().status === "止めました");
      return view();`);
    await until(async () => !(await s.invoke("live_translate_info", {root: null})).running);

    // The stand-in has no speech server: the PC-audio mode is refused.
    out.refused = await inView(`
      document.querySelector('input[name="lt-mode"][value="audio"]').click();
      q("lt-toggle").click();
      await until(() => view().dot.includes("error") && view().pick);
      return view();`);
    out.starts = (await s.invoke("test.call_log"))
        .filter((c) => c.command === "live_translate_start" && c.label === "live-translate")
        .map((c) => c.args);
    out.ok = true;
    return out;
  )JS";
  json r = run(
      script, "ja",
      {"MIRAVANE_TEST_TRANSLATION_PORT=" + std::to_string(translation),
       "MIRAVANE_TEST_SPEECH_PORT=" + std::to_string(test::free_loopback_port()),
       "MIRAVANE_TEST_BRIDGE_PORT=" + std::to_string(bridge), "MIRAVANE_TEST_ENGINE_POLL_MS=50"});
  // Has to come before the join. If the script failed before it wrote the signal file, the poster
  // would otherwise wait for it without end.
  finished = true;
  poster.join();
  // Placed after the join for the reason given at the thread: an early return before it would end
  // the test process.
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(posted, 200);
  EXPECT_EQ(r["listening"]["ready"], "準備できています");
  EXPECT_EQ(r["listening"]["toggle"], "■ 止める");
  EXPECT_EQ(r["listening"]["status"], "YouTube字幕を待っています");
  EXPECT_EQ(r["opened"]["toggle"], "■ 止める");
  EXPECT_EQ(r["opened"]["engineError"], false);
  EXPECT_EQ(r["opened"]["pick"], false);
  // No root was passed to the start, so the path shown is the one the application found by itself.
  EXPECT_EQ(r["opened"]["engine"], "エンジン: " + own_root.string());

  const json& caption = r["caption"];
  // The final sentence comes first; the rest of the caption may follow as a preview.
  ASSERT_GE(caption["bubbles"].size(), 1u) << caption;
  EXPECT_EQ(caption["bubbles"][0], json({{"id", caption["bubbles"][0]["id"]},
                                         {"ja", "訳:訳:Good morning everyone."},
                                         {"en", "Good morning everyone."},
                                         {"pending", false},
                                         {"origin", "YouTube字幕"}}));
  EXPECT_EQ(caption["bridge"], "lt-hint is-ok");

  EXPECT_EQ(r["stopped"]["toggle"], "● 聞く");
  EXPECT_EQ(r["stopped"]["dot"], "lt-status-dot is-stopped");

  // The same reason stands in the engine line and in the top status line, and the toggle is back
  // to its idle text, so another attempt is possible.
  EXPECT_EQ(r["refused"]["engine"], kNoSpeechServer);
  EXPECT_EQ(r["refused"]["status"], kNoSpeechServer);
  EXPECT_EQ(r["refused"]["engineError"], true);
  EXPECT_EQ(r["refused"]["pick"], true);
  EXPECT_EQ(r["refused"]["toggle"], "● 聞く");

  // The glossary was typed as the line "everyone => 皆さん" and must arrive split into source and
  // target. The extra braces make it an array with one object in it.
  const json translate = {{"form", "polite"},
                          {"glossary", {{{"source", "everyone"}, {"target", "皆さん"}}}},
                          {"easy", true}};
  // Exactly two starts: reloading the page during the session did not start another, and the
  // refused one is logged with its arguments too. Both carry the same translation options and
  // differ only in the mode.
  EXPECT_EQ(
      r["starts"],
      json({{{"root", nullptr}, {"options", {{"mode", "captions"}, {"translate", translate}}}},
            {{"root", nullptr}, {"options", {{"mode", "audio"}, {"translate", translate}}}}}));
  // What reached the engine: the translation with the form and the glossary, then its easy
  // rewrite.
  const std::string log =
      test::read_file(dir / "cache" / config::kIdentifier / "live-translate" / "translation.log");
  // Searched as plain text, so it depends on the compact form and on the alphabetical order of the
  // keys in the request. The two raw literals join into one string.
  EXPECT_NE(log.find(R"("chat_template_kwargs":{"form":"polite","glossary":[{"source":"everyone",)"
                     R"("target":"皆さん"}],"source_lang":"en","target_lang":"ja"})"),
            std::string::npos)
      << log;
  // The delimiter j is needed here: the searched text contains a closing bracket followed by a
  // quote, which would end a raw string without one.
  EXPECT_NE(log.find(R"j("target_lang":"ja(easy)")j"), std::string::npos) << log;
}

}  // namespace
