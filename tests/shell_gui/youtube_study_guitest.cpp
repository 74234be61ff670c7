// The YouTube study window in the real application, with a stand-in video site on loopback:
// the two views side by side and re-laid out on resize, the relay both ways with sorted keys,
// the player's single command, the injected script's guard, and a player that neither opens
// outside pages on its own nor downloads; a site that cannot be reached is said in the player.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "shell_gui/main_window_launch.h"
#include "support/app_script.h"
#include "support/http_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// The stand-in video page: __mrvnControl echoes each command back as a report.
constexpr const char* kStandInPage = R"(<!doctype html><html><head><title>stand-in</title>
<script>
  localStorage.setItem("stand-in", "kept");
  window.__mrvnControl = (command) => window.webkit.messageHandlers.miravaneInvoke.postMessage(
      {command: "youtube_study_event", args: {payload: {echo: command}}});
</script></head><body><p>video</p></body></html>)";

// A page that heads elsewhere on its own, with no user gesture.
constexpr const char* kAwayPage = R"(<!doctype html><html><body><script>
  setTimeout(() => { location.href = "https://elsewhere.invalid/page"; }, 10);
</script></body></html>)";

// What every script here starts with, after the shared waits: waiting, and the window's two views.
constexpr const char* kViewsPrelude = R"(
  const s = window.__MIRAVANE__;
  const until = waits({tries: 300, every: 30, tolerant: true});
  const inView = (label, body) => s.invoke("test.run_in_view", {label, script: body});
  const player = (body) => inView("youtube-study-player", body);
  const panel = (body) => inView("youtube-study-panel", body);
)";

// The prelude and `body` with the stand-in site's origin in place of __ORIGIN__.
std::string script_for(const char* body, const std::string& origin) {
  // The order of the three parts matters. kViewsPrelude calls `waits`, which the shared waits must
  // already have defined, and `body` uses the prelude's `s`, `until`, `player` and `panel`.
  std::string script = std::string(test::kWaits) + kViewsPrelude + body;
  for (std::size_t at; (at = script.find("__ORIGIN__")) != std::string::npos;) {
    script.replace(at, 10, origin);
  }
  return script;
}

// Each step stores what it saw in `out`, and the test compares it afterwards. The listener is in
// place before the player posts anything, or the first report would be lost. Layout steps wait for
// the panel's x to reach its new value, because resizing does not finish inside the call. The two
// 1500 ms sleeps stand before checks that something did not happen, which no condition can wait
// for. `out.ok` is set last, so a script that stopped half way cannot pass for a complete one.
constexpr const char* kYoutubeStudyScript = R"(
  const rect = async (label) => Object.assign({}, await s.invoke("webview.position", {label}),
                                             await s.invoke("webview.size", {label}));
  const out = {};
  await s.invoke("open_youtube_study_window", {url: null});
  out.windows = await s.invoke("window.list");
  out.title = await s.invoke("window.title", {label: "youtube-study"});
  await until(async () => (await rect("youtube-study-panel")).x === 896);
  out.player = await rect("youtube-study-player");
  out.panel = await rect("youtube-study-panel");
  out.injected = await player("return [window.__mrvnInjected === true, location.pathname];");

  // The panel collects the relayed reports; it sends its shortcut keys whenever the player reports
  // its video, which may come at any point here, so their echoes are left out.
  await panel(`window.__got = [];
    await window.__MIRAVANE__.listen("youtube-study://event", (e) => window.__got.push(JSON.stringify(e.payload)));
    return null;`);
  const got = () => panel(`return window.__got.filter((p) => !p.includes('"type":"shortcuts"'));`);
  await player(`return window.webkit.messageHandlers.miravaneInvoke.postMessage(
      {command: "youtube_study_event", args: {payload: {b: 1, a: {d: 2, c: 3}}}});`);
  await until(async () => (await got()).length >= 1);
  out.refused = await player(`try {
      await window.webkit.messageHandlers.miravaneInvoke.postMessage(
          {command: "check_transcript_ready", args: {}});
      return "answered";
    } catch (e) { return String(e.message || e); }`);
  out.panelEvent = await panel(`try {
      await window.__MIRAVANE__.invoke("youtube_study_event", {payload: 1});
      return "answered";
    } catch (e) { return String(e); }`);
  await panel(`return window.__MIRAVANE__.invoke("youtube_study_control",
      {command: {z: 1, type: "seek", a: [2, {y: 1, x: 2}]}});`);
  await until(async () => (await got()).length >= 2);
  out.reports = await got();

  // The layout follows the window.
  await s.invoke("window.set_size", {label: "youtube-study", width: 1000, height: 700});
  await until(async () => (await rect("youtube-study-panel")).x === 640);
  out.resizedPanel = await rect("youtube-study-panel");
  out.resizedPlayer = await rect("youtube-study-player");
  // The views' sizes never hold the window above its own minimum.
  await s.invoke("window.set_size", {label: "youtube-study", width: 600, height: 300});
  await until(async () => (await rect("youtube-study-panel")).x === 540);
  out.shrunk = await s.invoke("window.inner_size", {label: "youtube-study"});
  out.shrunkPanel = await rect("youtube-study-panel");

  // "navigate" loads the site's page; a page heading elsewhere on its own is only cancelled.
  await panel(`return window.__MIRAVANE__.invoke("youtube_study_control",
      {command: {type: "navigate", url: "__ORIGIN__/away"}});`);
  out.navigated = await until(async () => (await player("return location.pathname;")) === "/away");
  await sleep(1500);
  out.afterAway = await player("return location.href;");

  // No downloads: a download link and an attachment response.
  await player(`const a = document.createElement("a");
    a.download = "from-link.txt"; a.href = "data:text/plain,hello";
    document.body.append(a); a.click(); return null;`);
  await player(`location.href = "__ORIGIN__/attachment"; return null;`);
  await sleep(1500);
  out.afterAttachment = await player("return location.pathname;");
  out.ok = true;
  return out;
)";

// The site is down at first: the player says so, the panel's address box still opens pages, and
// once the site is up the next Open loads it. The snapshot tells the test to start the site.
constexpr const char* kUnreachableScript = R"(
  const open = (url) => panel(`const input = document.getElementById("ys-url");
    input.focus();
    input.value = ${JSON.stringify(url)};
    document.getElementById("ys-open-form").requestSubmit();
    return document.activeElement === input && !input.disabled;`);
  const shown = () => player(`const h = document.getElementById("unreachable");
    return h && {title: h.textContent, hint: document.querySelector("p").textContent,
      lang: document.documentElement.lang, fresh: !document.body.dataset.seen,
      ground: getComputedStyle(document.documentElement).backgroundColor,
      ink: getComputedStyle(h).color};`);
  const out = {};
  await s.invoke("open_youtube_study_window", {url: null});
  out.first = await until(shown);
  out.message = await shown();
  await player("document.body.dataset.seen = 1; return null;");
  // The address box opens another page of the site while it is still down.
  out.typed = await open("__ORIGIN__/watch?v=vid1");
  out.second = await until(async () => ((await shown()) || {}).fresh === true);
  await s.invoke("test.save_snapshot", {path: "__SNAPSHOT__", label: "youtube-study-player"});
  // The site comes up: the next Open loads it.
  for (let i = 0; i < 40 && !out.loaded; i++) {
    await open("__ORIGIN__/watch?v=vid1");
    out.loaded = await until(async () => (await player("return document.title;")) === "stand-in", {tries: 30});
  }
  out.after = await player("return [location.pathname, !!document.getElementById('unreachable')];");
  out.ok = true;
  return out;
)";

// A stand-in watch page: a stub `movie_player` whose caption options fetch the chosen track,
// and a real clip in the site's video element. Flags: notitle=1 (no getVideoData), notracks=1.
constexpr const char* kYoutubeStudyWatchPage =
    R"(<!doctype html><html><head><title>Doc Title - YouTube</title>
</head><body><div id="movie_player"><video class="html5-main-video" src="/clip.webm" muted
preload="auto"></video></div><script>
  const flags = new URLSearchParams(location.search);
  const player = document.getElementById("movie_player");
  const tracks = flags.get("notracks") ? [] :
      [{languageCode: "fr"}, {languageCode: "en", kind: "asr"}, {languageCode: "en-US"}];
  let loaded = false, current = null;
  window.__pageGot = [];
  if (!flags.get("notitle")) {
    player.getVideoData = () => ({title: "Player " + new URLSearchParams(location.search).get("v")});
  }
  player.getPlayerResponse = () => ({captions: {playerCaptionsTracklistRenderer: {captionTracks: tracks}}});
  player.loadModule = () => { loaded = true; };
  player.getOption = (m, o) => (o === "tracklist" ? (loaded ? tracks : []) : current);
  player.setOption = (m, o, track) => {
    current = track;
    const v = new URLSearchParams(location.search).get("v");
    fetch("/api/timedtext?v=" + v + "&lang=" + track.languageCode + "&fmt=json3")
        .then((r) => r.text()).then((t) => window.__pageGot.push(t));
  };
</script></body></html>)";

// Five events: one with end <= start and one without text are dropped.
constexpr const char* kJson3 =
    R"({"events":[{"tStartMs":0,"dDurationMs":1000,"segs":[{"utf8":"one"}]},)"
    R"({"tStartMs":1000,"dDurationMs":0,"segs":[{"utf8":"empty span"}]},)"
    R"({"tStartMs":1500,"dDurationMs":500},)"
    R"({"tStartMs":2000,"dDurationMs":1000,"segs":[{"utf8":"two "},{"utf8":"\nparts"}]},)"
    R"({"tStartMs":3000,"dDurationMs":500,"segs":[{"utf8":"three"}]}]})";
// Three cases for the XML reader: an entity with a plain duration (0.5 to 1.5), a line with no
// `dur`, and a line whose text sits inside a nested tag. The second line starts at 3 and is
// expected to end at 5, which overlaps the third at 4 to 5, so an end is not cut back to the next
// start.
constexpr const char* kXml =
    R"(<?xml version="1.0" encoding="utf-8"?><transcript><text start="0.5" dur="1">un &amp; deux</text>)"
    R"(<text start="3">sans dur&#233;e</text><text start="4" dur="1"><b>x</b></text></transcript>)";
// The last closing tag lacks its ">" and the root is left open, so this is not well-formed XML.
// The page must still receive it character for character, and no "cues" report may come from it.
constexpr const char* kBrokenXml = R"(<transcript><text start="1" dur="1">cut</text)";

// Payloads are kept here as objects, unlike the strings of the relay script, because the steps
// pick them by `type`. The seek goes to 1.5, outside the loop of 0.2 to 1.0 that follows, so the
// loop has to move playback at once. Sampling 30 times at 60 ms covers about 1.8 s, more than two
// rounds of a 0.8 s loop. Time and input reports are left out of the final list because their
// number depends on how fast the run goes.
constexpr const char* kPlayerScript = R"(
  const control = (command) => panel(`return window.__MIRAVANE__.invoke("youtube_study_control",
      {command: ${JSON.stringify(command)}});`);
  const out = {};
  await s.invoke("open_youtube_study_window", {url: null});
  await until(async () => (await player("return window.__mrvnInjected === true;")) === true);
  await panel(`window.__got = [];
    await window.__MIRAVANE__.listen("youtube-study://event", (e) => window.__got.push(e.payload));
    return null;`);
  const got = () => panel("return window.__got;");
  const seen = async (test) => (await got()).filter(test);
  await control({type: "navigate", url: "__ORIGIN__/watch?v=vid1"});
  out.cuesArrived = await until(async () => (await seen((p) => p.type === "cues")).length >= 1);
  out.ready = await until(async () => (await player(
      "return document.querySelector('video').readyState;")) >= 1);

  // The page's own requests get their bodies; the script reads copies.
  out.pageRequests = await player(`
    const viaXhr = (url, type) => new Promise((resolve) => {
      const x = new XMLHttpRequest();
      x.open("GET", url);
      if (type) x.responseType = type;
      x.onload = () => resolve(type ? typeof x.response : x.responseText);
      x.send();
    });
    const out = {};
    out.xml1 = await viaXhr("/api/timedtext?v=vid1&lang=fr");
    out.xml2 = await viaXhr("/api/timedtext?v=vid1&lang=fr");
    out.broken = await viaXhr("/api/timedtext?v=vid1&lang=de");
    out.blob = await viaXhr("/api/timedtext?v=vid1&lang=it", "blob");
    out.translated = await (await fetch("/api/timedtext?v=vid1&lang=es&tlang=ja")).text();
    out.byFetch = window.__pageGot;
    out.hasUrl = (() => { const x = new XMLHttpRequest(); x.open("GET", "/x?y=1"); return x.__mrvnUrl; })();
    out.control = typeof window.__mrvnControl;
    return out;`);

  await control({type: "seek", time: 1.5});
  out.seekReport = await until(async () => (await seen((p) => p.type === "time" && p.time === 1.5)).length > 0);
  // A loop pulls playback back to its start.
  await control({type: "loop", start: 0.2, end: 1.0});
  out.loopTimes = await player(`const v = document.querySelector("video");
    const times = [];
    for (let i = 0; i < 30; i++) { times.push(v.currentTime); await new Promise((r) => setTimeout(r, 60)); }
    return {times, paused: v.paused};`);
  await control({type: "clearLoop"});
  await control({type: "pause"});

  // One assigned key, pressed once, held (a repeat), and typed into a field.
  await control({type: "shortcuts", keys: ["a"]});
  out.typed = await player(`const field = document.createElement("input");
    document.body.append(field);
    let pageSaw = 0;
    window.addEventListener("keydown", () => pageSaw++);
    document.body.dispatchEvent(new KeyboardEvent("keydown", {key: "A", bubbles: true, cancelable: true}));
    document.body.dispatchEvent(new KeyboardEvent("keydown", {key: "A", repeat: true, bubbles: true, cancelable: true}));
    field.dispatchEvent(new KeyboardEvent("keydown", {key: "a", bubbles: true, cancelable: true}));
    return pageSaw;`);

  // An in-page navigation: reported at once and again 1.5 s later.
  await player(`history.pushState({}, "", "/watch?v=vid2");
    window.dispatchEvent(new Event("yt-navigate-finish")); return null;`);
  await until(async () => (await seen((p) => p.type === "video" && p.videoId === "vid2")).length >= 2);
  await sleep(700);

  // No title from the player and no tracks at all.
  await control({type: "navigate", url: "__ORIGIN__/watch?v=vid3&notitle=1&notracks=1"});
  await until(async () => (await seen((p) => p.type === "nocaptions")).length >= 1);
  await sleep(1500);
  // The home page's own empty "video" may come before the panel listens.
  out.reports = (await got()).filter((p) => p.type !== "time" && p.type !== "input" && p.videoId !== "");
  out.ok = true;
  return out;
)";

// googletest builds a new fixture object for each test, so each one gets its own `dir` and no
// settings, page storage or downloads pass from one test to the next.
class YoutubeStudyWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/openbox"}) {
      // GTEST_SKIP returns from SetUp and the test body is then not run, so a machine without the
      // display tools reports a skip and not a failure. X_OK also turns down a file that exists
      // but cannot be executed.
      if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing (scripts/deps installs it)";
    }
    for (const char* d : {"data", "cache", "runtime", "config", "home", "Downloads"}) {
      fs::create_directories(dir / d);
    }
    // create_directories leaves the mode to the umask, often 0755, while the XDG convention for a
    // runtime folder is access for its owner alone. The folder must exist before its mode can be
    // set.
    chmod((dir / "runtime").c_str(), 0700);
    // The desktop's download folder is looked up in this file under XDG_CONFIG_HOME, which the
    // tests point at `config`. A file that did get downloaded would therefore land inside `dir`,
    // where the first test looks for it, and not in the home of whoever runs the tests.
    dir.write("config/user-dirs.dirs",
              "XDG_DOWNLOAD_DIR=\"" + (dir / "Downloads").string() + "\"\n");
  }

  test::TempDir dir;
};

// One long run of the app serves all the checks: the script acts and records, and the expectations
// below read its result once the app has exited. The site therefore has to be fully set up before
// the run starts.
TEST_F(YoutubeStudyWindowTest, ViewsLayoutRelayAndAGuardedPlayer) {
  test::HttpFixture site;
  site.serve("/", test::FixtureResponse::ok(kStandInPage, "text/html"));
  site.serve("/away", test::FixtureResponse::ok(kAwayPage, "text/html"));
  // The Content-Disposition header is what makes a browser treat plain text as a file to save.
  // Without it the page would simply show the text, and the download check would test nothing.
  auto attachment = test::FixtureResponse::ok("secret", "text/plain");
  attachment.headers.emplace_back("Content-Disposition", "attachment; filename=\"report.txt\"");
  site.serve("/attachment", attachment);
  // The empty path gives the bare origin with no slash at its end, which is why the script can
  // write "__ORIGIN__/away" and the checks can append "/away" themselves.
  const std::string origin = site.url("");
  // This takes the place of the program that opens outside pages. It appends its first argument as
  // a line to opened.txt, so one call would leave one address there. The file does not exist until
  // the first call.
  const auto opener = dir.write(
      "opener.sh",
      "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + (dir / "opened.txt").string() + "\"\n", true);

  std::string script = script_for(kYoutubeStudyScript, origin);
  auto file = dir.write("script.js", script);
  // `env` sets the variables, `timeout` ends a hung run after 240 s and kills it 10 s later if it
  // is still there, and `xvfb-run -a` picks a free display number. The inner shell starts openbox
  // in the background and then turns into the app through `exec`. The second "sh" fills $0, so
  // that "$@" begins with the app's path; without it the path would be swallowed and the first
  // option run as a command.
  auto app = test::run_app_script(dir,
                                  {"env",
                                   "MIRAVANE_TEST_YOUTUBE_ORIGIN=" + origin,
                                   "MIRAVANE_TEST_OPENER=" + opener.string(),
                                   "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                   "HOME=" + (dir / "home").string(),
                                   "timeout",
                                   "-k",
                                   "10",
                                   "240",
                                   "xvfb-run",
                                   "-a",
                                   "-s",
                                   "-screen 0 1920x1080x24 -nolisten tcp",
                                   "sh",
                                   "-c",
                                   "openbox --sm-disable >/dev/null 2>&1 & exec \"$@\"",
                                   "sh",
                                   MIRAVANE_APP_PATH,
                                   "--test-script=" + file.string(),
                                   "--test-view=main"},
                                  "en");
  const json& r = app.result;
  // Both assertions have to stop the test before the lookups below. `r` is const, and operator[]
  // on a const json object has no defined result for a missing key. The object check comes first
  // within the second one because value() throws on anything but an object.
  ASSERT_EQ(app.code, 0) << app.out << app.errors;
  ASSERT_TRUE(r.is_object() && r.value("ok", false)) << app.out << app.errors;

  EXPECT_EQ(r["windows"], json({"main", "youtube-study"}));
  EXPECT_EQ(r["title"], "Study with YouTube");
  // The two views fill the window without a gap: 896 + 504 = 1400, with the player taking 64% of
  // the width. A braced list made up of string-and-value pairs becomes a json object, so the order
  // of the keys here does not matter.
  EXPECT_EQ(r["player"], json({{"x", 0}, {"y", 0}, {"width", 896}, {"height", 860}}));
  EXPECT_EQ(r["panel"], json({{"x", 896}, {"y", 0}, {"width", 504}, {"height", 860}}));
  EXPECT_EQ(r["injected"], json({true, "/"}));
  // Permission depends on the view as well as the command. The player is refused an ordinary app
  // command, and the panel is refused the very event command that the player may send.
  EXPECT_EQ(r["refused"], "Command check_transcript_ready not allowed by ACL");
  EXPECT_EQ(r["panelEvent"], "Command youtube_study_event not allowed by ACL");
  // The reports are compared as text, because json objects would compare equal in any key order.
  // The player sent {b, a:{d, c}} and it arrives with the keys sorted at both levels, while the
  // array [2, {...}] keeps its order. The second entry made the full round: panel to app, app to
  // the page's control function, and its echo back to the panel.
  EXPECT_EQ(r["reports"], json({R"({"a":{"c":3,"d":2},"b":1})",
                                R"({"echo":{"a":[2,{"x":2,"y":1}],"type":"seek","z":1}})"}));
  // At a width of 1000 the same 64% gives 640 for the player and leaves 360 for the panel.
  EXPECT_EQ(r["resizedPanel"], json({{"x", 640}, {"y", 0}, {"width", 360}, {"height", 700}}));
  EXPECT_EQ(r["resizedPlayer"], json({{"x", 0}, {"y", 0}, {"width", 640}, {"height", 700}}));
  // The script asked for 600 by 300 and the window stops at 900 by 520. At 900 wide, 64% would be
  // 576 and leave the panel 324, yet the split is at 540: the panel keeps 360 and the player gives
  // up the difference.
  EXPECT_EQ(r["shrunk"], json({{"width", 900}, {"height", 520}}));
  EXPECT_EQ(r["shrunkPanel"], json({{"x", 540}, {"y", 0}, {"width", 360}, {"height", 520}}));
  EXPECT_EQ(r["navigated"], true);
  EXPECT_EQ(r["afterAway"], origin + "/away");
  // A response taken as a download does not replace the document, so the player still shows the
  // page it had before.
  EXPECT_EQ(r["afterAttachment"], "/away");
  // With no call to the opener there is no file, so this relies on read_file giving an empty
  // string for a missing one. Any address in it means that a page got out of the player without a
  // user gesture.
  EXPECT_EQ(test::read_file(dir / "opened.txt"), "");
  // The attachment was really requested once. Otherwise the missing file below could just mean
  // that the player never went there.
  EXPECT_EQ(site.request_count("/attachment"), 1u);
  // The whole tree is searched, caches and home included, since a download could land outside the
  // configured folder. Matching by prefix also finds renamed or partial files such as "report
  // (1).txt".
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("from-link") || name.starts_with("report")) << entry.path();
  }
  EXPECT_TRUE(fs::is_empty(dir / "Downloads"));
  // The player's store lives apart from the pages' one.
  EXPECT_TRUE(fs::is_directory(dir / "data" / "com.quobrel.tarnelo.free" / "webview-remote"));
}

// Two threads work together through the file system. The script saves a picture of the player once
// it has seen the failure page twice, and the thread below takes that file as the sign to start
// the site.
TEST_F(YoutubeStudyWindowTest, AnUnreachableSiteIsSaidInThePlayerAndTheNextOpenLoads) {
  // The probe takes a port and gives it back at the end of the inner block, so connections to it
  // are then refused. The number has to be known this early because the app receives the origin
  // once, at start, and must find the later site at the same address.
  std::uint16_t port = 0;
  {
    test::HttpFixture probe;
    port = probe.port();
  }
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  const auto snapshot = dir / "down.png";
  std::string script = script_for(kUnreachableScript, origin);
  // The placeholder occurs once in this script, so one replacement is enough; 12 is its length. If
  // the script lost it, find() would give npos and replace() would throw.
  script.replace(script.find("__SNAPSHOT__"), 12, snapshot.string());
  auto file = dir.write("script.js", script);

  // The site stays empty until the thread fills it. It is declared before the thread and outlives
  // it, and the test body does not touch it while the thread runs.
  std::optional<test::HttpFixture> site;
  std::atomic<bool> finished{false};
  std::thread bring_up([&] {
    // The `finished` half of the condition covers an app that exits without ever saving the
    // picture. Without it this loop would go on and the join below would hang.
    while (!finished && !fs::exists(snapshot))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (finished) return;
    // The site must listen on the probed port. An Open that arrives before it listens, or before
    // the next line adds "/watch", does no harm, since the script presses Open up to 40 times.
    site.emplace(port);
    site->serve("/watch", test::FixtureResponse::ok(kStandInPage, "text/html"));
  });
  auto app = test::run_app_script(
      dir,
      {"env", "MIRAVANE_TEST_YOUTUBE_ORIGIN=" + origin,
       "XDG_CONFIG_HOME=" + (dir / "config").string(), "HOME=" + (dir / "home").string(), "timeout",
       "-k", "10", "240", "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -nolisten tcp", "sh",
       "-c", "openbox --sm-disable >/dev/null 2>&1 & exec \"$@\"", "sh", MIRAVANE_APP_PATH,
       "--test-script=" + file.string(), "--test-view=main"},
      "en");
  // This has to be set before the join, because it is what releases a thread still waiting for the
  // picture.
  finished = true;
  bring_up.join();
  const json& r = app.result;
  ASSERT_EQ(app.code, 0) << app.out << app.errors;
  ASSERT_TRUE(r.is_object() && r.value("ok", false)) << app.out << app.errors;
  EXPECT_EQ(r["first"], true);
  // `fresh` is true here because the script has not yet marked the page. It sets the mark right
  // after taking this message.
  EXPECT_EQ(r["message"], json({{"title", "Can't reach the video site"},
                                {"hint", "Check your internet connection, then press Open again."},
                                {"lang", "en"},
                                {"fresh", true},
                                {"ground", "rgb(28, 28, 30)"},
                                {"ink", "rgb(242, 242, 247)"}}));
  EXPECT_EQ(r["typed"], true);
  // A true value means the mark was gone, so the second Open loaded a new failure page and did not
  // leave the old one standing.
  EXPECT_EQ(r["second"], true);
  EXPECT_EQ(r["loaded"], true);
  // pathname leaves out the query, hence "/watch" without the video's id. The false says that the
  // failure page's heading is gone.
  EXPECT_EQ(r["after"], json({"/watch", false}));
}

}  // namespace

namespace {

TEST_F(YoutubeStudyWindowTest, PlayerScriptCapturesReportsAndObeys) {
  // Four seconds of a generated test picture are enough for the seek to 1.5 and the loop up to
  // 1.0, and the small size keeps the encoding quick.
  const auto clip = dir / "clip.webm";
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t", "4",
                                "-c:v", "libvpx", "-b:v", "200k", clip.string()}));
  test::HttpFixture site;
  site.serve("/", test::FixtureResponse::ok("<!doctype html><title>home</title>", "text/html"));
  site.serve("/watch", test::FixtureResponse::ok(kYoutubeStudyWatchPage, "text/html"));
  site.serve("/clip.webm", test::FixtureResponse::ok(test::read_file(clip), "video/webm"));
  // The answer follows the language in the query: French gets good XML, German the broken one, and
  // the rest the JSON captions. That rest includes "en-US", the blob request for "it" and the
  // translated "lang=es&tlang=ja", which contains neither of the two searched strings.
  site.handle("/api/timedtext", [](const test::RecordedRequest& request) {
    const std::string& q = request.target;
    if (q.find("lang=fr") != std::string::npos) return test::FixtureResponse::ok(kXml, "text/xml");
    if (q.find("lang=de") != std::string::npos) {
      return test::FixtureResponse::ok(kBrokenXml, "text/xml");
    }
    return test::FixtureResponse::ok(kJson3, "application/json");
  });
  const std::string origin = site.url("");
  std::string script = script_for(kPlayerScript, origin);
  auto file = dir.write("script.js", script);
  auto app = test::run_app_script(
      dir,
      {"env", "MIRAVANE_TEST_YOUTUBE_ORIGIN=" + origin,
       "XDG_CONFIG_HOME=" + (dir / "config").string(), "HOME=" + (dir / "home").string(), "timeout",
       "-k", "10", "240", "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -nolisten tcp", "sh",
       "-c", "openbox --sm-disable >/dev/null 2>&1 & exec \"$@\"", "sh", MIRAVANE_APP_PATH,
       "--test-script=" + file.string(), "--test-view=main"},
      "en");
  const json& r = app.result;
  ASSERT_EQ(app.code, 0) << app.out << app.errors;
  ASSERT_TRUE(r.is_object() && r.value("ok", false)) << app.out << app.errors;
  EXPECT_EQ(r["cuesArrived"], true);
  EXPECT_EQ(r["ready"], true);

  const json& page = r["pageRequests"];
  EXPECT_EQ(page["xml1"], kXml);
  EXPECT_EQ(page["xml2"], kXml);
  EXPECT_EQ(page["broken"], kBrokenXml);
  // typeof gives "object" for a Blob. The script reads `response` for this request because
  // responseText throws when a response type other than text is set.
  EXPECT_EQ(page["blob"], "object");
  EXPECT_EQ(page["translated"], kJson3);
  EXPECT_EQ(page["byFetch"], json({kJson3}));
  EXPECT_EQ(page["hasUrl"], "/x?y=1");
  EXPECT_EQ(page["control"], "function");

  EXPECT_EQ(r["seekReport"], true);
  const auto& times = r["loopTimes"]["times"];
  ASSERT_FALSE(times.empty());
  bool pulled_back = false;
  for (std::size_t i = 0; i < times.size(); ++i) {
    // The loop ends at 1.0, and 0.3 s is allowed for the delay before playback is pulled back. The
    // limit also lies below the earlier seek to 1.5, so the first sample shows that the loop took
    // hold at once.
    EXPECT_LT(times[i].get<double>(), 1.3) << times;
    // A sample smaller than the one before it can only come from a jump back. The `i > 0` test
    // must come first, since i is unsigned and i - 1 would wrap round.
    if (i > 0 && times[i].get<double>() < times[i - 1].get<double>()) pulled_back = true;
  }
  EXPECT_TRUE(pulled_back) << times;
  EXPECT_EQ(r["loopTimes"]["paused"], false);
  // The page's own listener never saw the assigned key; it saw the one typed into the field.
  EXPECT_EQ(r["typed"], 1);

  // Milliseconds become seconds: 3000 plus 500 gives 3 to 3.5. The parts "two " and "\nparts" join
  // into "two parts", with the line break folded into a single space. json compares whole numbers
  // and fractions by value, so 1 matches 1.0.
  const json cues1 = {{{"start", 0}, {"end", 1}, {"text", "one"}},
                      {{"start", 2}, {"end", 3}, {"text", "two parts"}},
                      {{"start", 3}, {"end", 3.5}, {"text", "three"}}};
  // The line without a duration gets two seconds, 3 to 5. The entities are decoded and the nested
  // tag is gone from the text.
  const json xmlCues = {{{"end", 1.5}, {"start", 0.5}, {"text", "un & deux"}},
                        {{"end", 5}, {"start", 3}, {"text", "sans dur\u00e9e"}},
                        {{"end", 5}, {"start", 4}, {"text", "x"}}};
  // Both the order and the absences count. "en-US" was chosen over "fr", listed first, and over
  // the automatic "en". The repeated French request adds no second entry, and the broken, blob and
  // translated ones add none at all. Key "A" is reported once as "a", without its repeat or the
  // one typed into a field. vid3 has no player title, so it gets the document's title without " -
  // YouTube".
  const json expected = {
      {{"type", "video"}, {"videoId", "vid1"}, {"title", "Player vid1"}},
      {{"type", "cues"}, {"videoId", "vid1"}, {"lang", "en-US"}, {"auto", false}, {"cues", cues1}},
      {{"type", "cues"}, {"videoId", "vid1"}, {"lang", "fr"}, {"auto", false}, {"cues", xmlCues}},
      {{"type", "shortcut"}, {"key", "a"}},
      {{"type", "video"}, {"videoId", "vid2"}, {"title", "Player vid2"}},
      {{"type", "video"}, {"videoId", "vid2"}, {"title", "Player vid2"}},
      {{"type", "video"}, {"videoId", "vid3"}, {"title", "Doc Title"}},
      {{"type", "nocaptions"}, {"videoId", "vid3"}, {"reason", "none"}},
  };
  EXPECT_EQ(r["reports"], expected) << r["reports"].dump(1);
}

}  // namespace
