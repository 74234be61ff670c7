// The YouTube study panel in the real application, beside a stand-in watch page that runs the
// real player script: caption rows and playing from them, repeating a row, shortcut keys and
// study time; translation in batches with its cache; the word popup with the dictionary.
#include <gtest/gtest.h>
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
#include "support/http_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// A stub `movie_player` with one English track; choosing it fetches the captions, as the site's
// player does. The video element plays a real clip.
constexpr const char* kYoutubeStudyPanelWatchPage =
    R"(<!doctype html><html><head><title>Doc - YouTube</title>
</head><body><div id="movie_player"><video class="html5-main-video" src="/clip.webm" muted
preload="auto"></video></div><script>
  const player = document.getElementById("movie_player");
  const video = () => new URLSearchParams(location.search).get("v");
  const tracks = [{languageCode: "en"}];
  let loaded = false, current = null;
  player.getVideoData = () => ({title: "Player " + video()});
  player.getPlayerResponse = () => ({captions: {playerCaptionsTracklistRenderer: {captionTracks: tracks}}});
  player.loadModule = () => { loaded = true; };
  player.getOption = (m, o) => (o === "tracklist" ? (loaded ? tracks : []) : current);
  player.setOption = (m, o, track) => {
    current = track;
    fetch("/api/timedtext?v=" + video() + "&lang=en&fmt=json3");
  };
</script></body></html>)";

// vid1: three lines (one with markup in its text); "long" videos: eight lines.
std::string captions_for(const std::string& target) {
  // The captions are built in the site's JSON form from the request's target, path and query
  // together, so each video gets its own lines without any state kept between requests.
  json events = json::array();
  // Each call adds one event with one text segment. The deep braces matter: the innermost pair
  // forms an object and the list around it forms an array of that one object, the shape that
  // `segs` has in real answers.
  auto add = [&](int start_ms, int length_ms, const std::string& text) {
    events.push_back(
        {{"tStartMs", start_ms}, {"dDurationMs", length_ms}, {"segs", {{{"utf8", text}}}}});
  };
  // "v=long" matches both long1 and long2, so the second search tells them apart and gives the
  // lines an A or a B. For long2 they run from "Line B0." to "Line B7.", each one second long and
  // directly after the one before. The letter lets the script see which video's rows are on show.
  if (target.find("v=long") != std::string::npos) {
    const std::string tag = target.find("v=long2") != std::string::npos ? "B" : "A";
    for (int i = 0; i < 8; ++i) add(i * 1000, 1000, "Line " + tag + std::to_string(i) + ".");
  } else {
    // Two seconds each, so row 1 covers 2 to 4 s, the range the repeat check uses. "Bob's" tests
    // that an apostrophe stays inside a word.
    add(0, 2000, "Hello Bob's world.");
    add(2000, 2000, "The second line.");
    add(4000, 2000, "Third <b>line</b> here.");
  }
  return json{{"events", events}}.dump();
}

// The first definition has an example and the second has none but carries markup, so the popup's
// handling of both shows in one answer. The headword is lower case while the caption has "Bob's",
// which lets the test see when the dictionary's form replaces the clicked one.
constexpr const char* kDictionaryAnswer = R"([{"word":"bob","phonetic":"/bɒb/","meanings":[
  {"partOfSpeech":"noun","definitions":[{"definition":"A short haircut.","example":"She wore a bob."},
  {"definition":"<i>A float</i> on a line."}]}]}])";

// Helpers every script starts with, after the shared waits: the two views, the URL form and the
// rows.
constexpr const char* kYoutubeStudyPanelPrelude = R"(
  const s = window.__MIRAVANE__;
  const until = waits({tries: 400, every: 30, tolerant: true});
  const inView = (label, body) => s.invoke("test.run_in_view", {label, script: body});
  const player = (body) => inView("youtube-study-player", body);
  const panel = (body) => inView("youtube-study-panel", body);
  const open = (url) => panel(`const input = document.getElementById("ys-url");
    input.value = "  " + ${JSON.stringify(url)} + " ";
    document.getElementById("ys-open-form").requestSubmit();
    return null;`);
  const rows = () => panel(`return [...document.querySelectorAll("#ys-list .ys-row")].map((r) => ({
    time: r.querySelector(".ys-time").textContent,
    text: r.querySelector(".ys-text").textContent,
    tokens: [...r.querySelectorAll(".ys-token")].map((t) => t.textContent),
    ja: r.querySelector(".ys-ja") ? r.querySelector(".ys-ja").textContent : null,
    active: r.classList.contains("is-active"),
    repeating: r.classList.contains("is-repeating")}));`);
  const text = (id) => panel(`return document.getElementById(${JSON.stringify(id)}).textContent;`);
  await s.invoke("open_youtube_study_window", {url: null});
  await until(async () => (await panel("return document.readyState;")) === "complete");
  await until(async () => (await player("return window.__mrvnInjected === true;")) === true);
  const out = {};
)";

// The daily goal is stored before a video opens, so that the goal display has something to show
// later. The repeat check samples 55 times at 60 ms, about 3.3 s, which is longer than the 2 s row
// and must include a jump back. Key presses are judged against `pausedBefore` and not a fixed
// state, because the clip may be playing or paused by then. The 600 ms sleep gives a key that
// wrongly got through time to act.
constexpr const char* kRowsScript = R"(
  await panel(`localStorage.setItem("videoplayer.studyGoalMinutes.v1", "1"); return null;`);
  out.start = await panel(`const el = (id) => document.getElementById(id);
    return {translate: el("ys-translate").textContent, translateDisabled: el("ys-translate").disabled,
      follow: el("ys-follow").textContent, placeholder: el("ys-url").placeholder,
      title: el("ys-app-title").textContent, lang: document.documentElement.lang,
      maximize: el("ys-window-maximize").getAttribute("aria-label"), goalHidden: el("ys-goal").hidden};`);
  await open("__ORIGIN__/watch?v=vid1");
  out.rowsArrived = await until(async () => (await rows()).length === 3);
  out.rows = await rows();
  out.heading = await text("ys-app-title");
  out.urlSelected = await panel(`const u = document.getElementById("ys-url");
    return [u.value, u.selectionStart, u.selectionEnd];`);
  out.markup = await panel(`return document.querySelectorAll("#ys-list b").length;`);

  // Clicking the second row's time plays from it and makes it the active row.
  await panel(`document.querySelectorAll("#ys-list .ys-time")[1].click(); return null;`);
  out.secondActive = await until(async () => (await rows())[1].active);
  out.afterClick = await player(`const v = document.querySelector("video");
    return {paused: v.paused, atLeast2: v.currentTime >= 1.9};`);

  // The repeat button keeps playback inside its row (2 to 4 s).
  await panel(`document.querySelectorAll("#ys-list .ys-repeat")[1].click(); return null;`);
  out.repeating = (await rows()).map((r) => r.repeating);
  out.repeatButton = await panel(`const b = document.querySelectorAll("#ys-list .ys-repeat")[1];
    return {on: b.classList.contains("is-on"), text: b.textContent, label: b.getAttribute("aria-label")};`);
  out.loopTimes = await player(`const v = document.querySelector("video"); const t = [];
    for (let i = 0; i < 55; i++) { t.push(v.currentTime); await new Promise((r) => setTimeout(r, 60)); }
    return t;`);
  const studyTime = () => panel(`return JSON.parse(localStorage.getItem("videoplayer.audioStudyTime.v1") || "{}");`);
  const study1 = await studyTime();
  await panel(`document.querySelectorAll("#ys-list .ys-repeat")[1].click(); return null;`);
  out.repeatOff = (await rows()).map((r) => r.repeating);

  // The day's study time grows while the clip plays.
  const grown = (now) => Object.keys(now).some((day) => study1[day] > 0 && now[day] >= study1[day] + 1.5);
  out.studyGrew = await until(async () => grown(await studyTime()));
  const study2 = await studyTime();
  const day = Object.keys(study2)[0];
  out.studyDays = Object.keys(study2).length;
  out.studyFiles = await panel(`return JSON.parse(localStorage.getItem("videoplayer.audioStudyFiles.v1"))[${JSON.stringify(day)}];`);
  out.goal = await panel(`const g = document.getElementById("ys-goal");
    return {hidden: g.hidden, text: g.textContent, title: g.title};`);

  // A key assigned in the dialog works in the player page and in the panel.
  await panel(`document.getElementById("ys-shortcuts-open").click(); return null;`);
  out.dialog = await panel(`const d = document.getElementById("ys-shortcuts");
    return {open: d.open, rows: [...d.querySelectorAll(".ys-shortcut-row")].map((r) =>
      [r.querySelector(".ys-shortcut-label").textContent, r.querySelector(".ys-shortcut-key").textContent])};`);
  out.capturing = await panel(`const box = () => document.querySelector('.ys-shortcut-key[data-action="toggle"]');
    box().click(); const shown = box().textContent;
    window.dispatchEvent(new KeyboardEvent("keydown", {key: "Shift", cancelable: true}));
    window.dispatchEvent(new KeyboardEvent("keydown", {key: "D", cancelable: true}));
    return [shown, box().textContent, document.getElementById("ys-shortcuts").open,
            localStorage.getItem("videoplayer.youtubeStudy.shortcuts.v1")];`);
  await panel(`document.getElementById("ys-shortcuts-close").click(); return null;`);
  await sleep(500);
  const paused = () => player(`return document.querySelector("video").paused;`);
  out.pausedBefore = await paused();
  await player(`document.body.dispatchEvent(new KeyboardEvent("keydown", {key: "d", bubbles: true, cancelable: true}));
    return null;`);
  out.playerKeyToggled = await until(async () => (await paused()) !== out.pausedBefore);
  // Keys typed into the URL field stay there.
  await panel(`document.getElementById("ys-url").focus();
    window.dispatchEvent(new KeyboardEvent("keydown", {key: "d", cancelable: true})); return null;`);
  await sleep(600);
  out.typedKeptPause = (await paused()) !== out.pausedBefore;
  await panel(`document.activeElement.blur();
    window.dispatchEvent(new KeyboardEvent("keydown", {key: "d", cancelable: true})); return null;`);
  out.panelKeyToggled = await until(async () => (await paused()) === out.pausedBefore);
  out.ok = true;
  return out;
)";

// The observer is attached before the click, so that short-lived progress messages are recorded
// too. `__old` is set on the page before the reload and is missing afterwards, which tells the new
// page from the old one. Later the script counts answered calls: two batches for long1 and the
// held one for long2 make three. The sleep after that leaves time for a fourth call that should
// not come.
constexpr const char* kTranslateScript = R"(
  await open("__ORIGIN__/watch?v=long1");
  out.rowsArrived = await until(async () => (await rows()).length === 8);
  await panel(`window.__messages = [];
    new MutationObserver(() => window.__messages.push(document.getElementById("ys-message").textContent))
      .observe(document.getElementById("ys-message"), {childList: true, characterData: true, subtree: true});
    document.getElementById("ys-translate").click(); return null;`);
  out.translated = await until(async () => (await rows()).every((r) => r.ja !== null));
  await until(async () => (await text("ys-translate")) === "Hide Japanese");
  out.ja = (await rows()).map((r) => r.ja);
  out.messages = await panel("return window.__messages;");
  out.button = await text("ys-translate");
  await panel(`document.getElementById("ys-translate").click(); return null;`);
  out.hidden = [(await rows()).filter((r) => r.ja !== null).length, await text("ys-translate")];
  await panel(`document.getElementById("ys-translate").click(); return null;`);
  out.shownAgain = (await rows()).filter((r) => r.ja !== null).length;

  // After a reload of the panel, the cache shows the lines at once.
  await panel(`window.__old = true; setTimeout(() => location.reload(), 50); return null;`);
  await until(async () => (await panel(`return window.__old === undefined && document.readyState === "complete";`)) === true);
  await open("__ORIGIN__/watch?v=long1");
  await until(async () => (await rows()).length === 8);
  out.cached = (await rows()).map((r) => r.ja);
  out.cachedButton = await text("ys-translate");

  // A video change while a batch is under way: its answers are dropped.
  await open("__ORIGIN__/watch?v=long2");
  await until(async () => (await rows()).length === 8 && (await rows())[0].text === "Line B0.");
  await panel(`document.getElementById("ys-translate").click(); return null;`);
  out.busy = await until(async () => (await text("ys-translate")) === "Translating…");
  await open("__ORIGIN__/watch?v=vid1");
  await until(async () => (await rows()).length === 3);
  // The held batch answers once the panel has moved on (two batches of long1 came before it);
  // a second batch of long2 would follow at once.
  await until(async () => (await s.invoke("test.call_log")).filter(
      (c) => c.command === "translate_texts" && c.answeredAt !== null).length === 3);
  await sleep(1000);
  out.afterChange = {rows: (await rows()).map((r) => r.ja), button: await text("ys-translate"),
    message: await text("ys-message"),
    disabled: await panel(`return document.getElementById("ys-translate").disabled;`),
    cache: await panel(`return JSON.parse(localStorage.getItem("videoplayer.youtubeStudy.translations.v1")).map((e) => e.key);`)};
  out.ok = true;
  return out;
)";

// `looking` is read straight after the click, while the answers are still on their way. The words
// are found by their exact text within a row, so "Bob's" must be a single token for the click to
// happen. The placement check wants a margin of 8 px and allows half a pixel on the right for
// rounding.
constexpr const char* kWordScript = R"(
  await open("__ORIGIN__/watch?v=vid1");
  await until(async () => (await rows()).length === 3);
  const popup = () => panel(`const el = (id) => document.getElementById(id);
    return {hidden: el("ys-word").hidden, word: el("ys-word-text").textContent,
      phonetic: el("ys-word-phonetic").textContent, ja: el("ys-word-ja").textContent,
      defs: [...el("ys-word-defs").children].map((li) => li.textContent),
      pos: el("ys-word-defs").querySelectorAll(".ys-word-pos").length,
      examples: [...el("ys-word-defs").querySelectorAll(".ys-word-example")].map((e) => e.textContent),
      markup: el("ys-word-defs").querySelectorAll("i").length,
      note: el("ys-word-note").textContent, save: el("ys-word-save").textContent,
      saveDisabled: el("ys-word-save").disabled};`);
  const clickToken = (row, word) => panel(`[...document.querySelectorAll("#ys-list .ys-row")][${row}]
    .querySelectorAll(".ys-token").forEach((t) => { if (t.textContent === ${JSON.stringify(word)}) t.click(); });
    return null;`);
  await clickToken(0, "Bob's");
  out.looking = await popup();
  out.answered = await until(async () => (await popup()).ja !== "");
  out.shown = await popup();
  out.place = await panel(`const p = document.getElementById("ys-word").getBoundingClientRect();
    return p.left >= 8 && p.right <= window.innerWidth - 8 + 0.5 && p.top >= 8;`);
  await panel(`document.getElementById("ys-word-save").click(); return null;`);
  out.saved = await popup();
  out.store = await panel(`return JSON.parse(localStorage.getItem("videoplayer.savedWords.v1"));`);
  await panel(`document.getElementById("ys-word-close").click(); return null;`);
  out.closed = (await popup()).hidden;
  // Opened again, the word shows as saved.
  await clickToken(0, "Bob's");
  await until(async () => (await popup()).ja !== "");
  out.again = await popup();
  await panel(`window.dispatchEvent(new KeyboardEvent("keydown", {key: "Escape", cancelable: true})); return null;`);
  out.escaped = (await popup()).hidden;
  out.ok = true;
  return out;
)";

// Each test runs the app once through run(), with its own folders and two local servers: one for
// the video site and one for the dictionary. The tests differ in their script, and the translation
// test also adds to the environment.
class YoutubeStudyPanelTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/openbox"}) {
      // Checked before anything costly: the skip leaves SetUp here, so no clip is encoded and the
      // test body does not run.
      if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing (scripts/deps installs it)";
    }
    for (const char* d : {"data", "cache", "runtime", "config", "home"}) {
      fs::create_directories(dir / d);
    }
    // The folder was just made with the umask's mode; this narrows it to its owner, as is the
    // convention for a runtime folder.
    chmod((dir / "runtime").c_str(), 0700);
    // The installed engine, as an import leaves it: no setup dialog.
    test::install_engine_standin(dir / "data" / config::kToolsFolderName / "live-translate");
    // Nine seconds outlast the captions of both kinds of video, which end at 6 s for vid1 and at 8
    // s for the long ones, so that each row has picture behind it.
    const auto clip = dir / "clip.webm";
    // A fatal failure in SetUp also keeps the test body from running, so a failed encoding is
    // reported here and not as a puzzling timeout in the script.
    ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t", "9",
                                  "-c:v", "libvpx", "-b:v", "200k", clip.string()}));
    // The player starts on this page when the window opens without an address. It has no video and
    // no captions, so the panel starts out empty.
    site.serve("/", test::FixtureResponse::ok("<!doctype html><title>home</title>", "text/html"));
    site.serve("/watch", test::FixtureResponse::ok(kYoutubeStudyPanelWatchPage, "text/html"));
    site.serve("/clip.webm", test::FixtureResponse::ok(test::read_file(clip), "video/webm"));
    // The captions depend on the `v` in each request, so opening another address is all it takes
    // to change the rows. The language in the query is ignored.
    site.handle("/api/timedtext", [](const test::RecordedRequest& request) {
      return test::FixtureResponse::ok(captions_for(request.target), "application/json");
    });
    // This is the one word served, in lower case. A lookup of "Bob's" reaches it only after the
    // panel has cut the ending and lowered the capital.
    dictionary.serve("/api/v2/entries/en/bob",
                     test::FixtureResponse::ok(kDictionaryAnswer, "application/json"));
  }

  // Entries of `extra_env` have the form NAME=VALUE and are passed on to `env` as they stand. The
  // servers must be up before this is called, because their ports are written into the script and
  // the command line.
  test::AppScriptRun run(const std::string& body, std::vector<std::string> extra_env = {}) {
    // The prelude opens the study window and waits until both views are ready, so each body starts
    // with a working panel and player. The shared waits must come before it, since it calls
    // `waits` itself.
    std::string script = std::string(test::kWaits) + kYoutubeStudyPanelPrelude + body;
    const std::string origin = site.url("");
    // The search begins at the front again each time, which ends because the origin does not
    // contain the placeholder. The 10 is the placeholder's length.
    for (std::size_t at; (at = script.find("__ORIGIN__")) != std::string::npos;) {
      script.replace(at, 10, origin);
    }
    auto file = dir.write("script.js", script);
    // Up to the command's name, `env` reads its arguments as settings. The translation port is
    // picked anew for each run, so that runs side by side do not meet on one number, and the
    // dictionary's port is the one its server already listens on.
    std::vector<std::string> argv = {
        "env",
        "MIRAVANE_TEST_YOUTUBE_ORIGIN=" + origin,
        "MIRAVANE_TEST_TRANSLATION_PORT=" + std::to_string(test::free_loopback_port()),
        "MIRAVANE_TEST_ENGINE_POLL_MS=50",
        "MIRAVANE_TEST_CONNECT_TO=127.0.0.1:" + std::to_string(dictionary.port()),
        "XDG_CONFIG_HOME=" + (dir / "config").string(),
        "HOME=" + (dir / "home").string()};
    // These must go in before "timeout" is added. `env` takes the first argument without "=" as
    // the command, and anything after that would become an argument of the command and not a
    // setting.
    argv.insert(argv.end(), extra_env.begin(), extra_env.end());
    // The app gets 240 s, then a termination signal, and a kill 10 s later. The second "sh" is
    // there for $0, so that "$@" starts with the app's path, and `exec` puts the app in the
    // shell's place once openbox is running. The loop keeps the unnamed vector alive until it
    // ends.
    for (const std::string& arg : std::vector<std::string>{
             "timeout", "-k", "10", "240", "xvfb-run", "-a", "-s",
             "-screen 0 1920x1080x24 -nolisten tcp", "sh", "-c",
             "openbox --sm-disable >/dev/null 2>&1 & exec \"$@\"", "sh", MIRAVANE_APP_PATH,
             "--test-script=" + file.string(), "--test-view=main"}) {
      argv.push_back(arg);
    }
    return test::run_app_script(dir, argv, "en");
  }

  // Meant for failure messages. googletest evaluates what is streamed into an assertion only when
  // it fails, so a passing run does not read the file.
  std::string translation_log() const {
    return test::read_file(dir / "cache" / config::kIdentifier / "live-translate" /
                           "translation.log");
  }

  // `dir` is declared before the servers and therefore destroyed after them, so the folders
  // outlast both.
  test::TempDir dir;
  test::HttpFixture site;
  test::HttpFixture dictionary;
};

TEST_F(YoutubeStudyPanelTest, RowsPlayRepeatKeysAndStudyTime) {
  auto app = run(kRowsScript);
  const json& r = app.result;
  // These two come first because the lookups below use operator[] on a const json, which has no
  // defined result for a missing key. The script sets `ok` on its last step, so a true value means
  // it ran to the end.
  ASSERT_EQ(app.code, 0) << app.out << app.errors;
  ASSERT_TRUE(r.is_object() && r.value("ok", false)) << app.out << app.errors;

  // The state before any video is open. There is nothing to translate, so the button is disabled,
  // and the goal stays hidden although the script has already stored one.
  EXPECT_EQ(r["start"], json({{"translate", "Translate to Japanese"},
                              {"translateDisabled", true},
                              {"follow", "Back to playing line"},
                              {"placeholder", "YouTube URL or search words"},
                              {"title", "Study with YouTube"},
                              {"lang", "en"},
                              {"maximize", "Maximize"},
                              {"goalHidden", true}}));
  ASSERT_EQ(r["rowsArrived"], true) << app.errors;
  const json rows = r["rows"];
  // The rows are read by index below, and an index past the end of a const json array is
  // undefined, so a wrong count has to stop the test here.
  ASSERT_EQ(rows.size(), 3u) << rows;
  EXPECT_EQ(rows[0]["time"], "0:00");
  EXPECT_EQ(rows[0]["text"], "Hello Bob's world.");
  // The full stop after "world" belongs to no token, while the apostrophe stays within "Bob's".
  // The row's text, checked just before, keeps both.
  EXPECT_EQ(rows[0]["tokens"], json({"Hello", "Bob's", "world"}));
  EXPECT_EQ(rows[1]["time"], "0:02");
  EXPECT_EQ(rows[1]["text"], "The second line.");
  // A cue's markup stays text.
  EXPECT_EQ(rows[2]["text"], "Third <b>line</b> here.");
  // No <b> element exists in the list, so the tags in the third line were put in as text and not
  // parsed as markup.
  EXPECT_EQ(r["markup"], 0);
  EXPECT_EQ(r["heading"], "Player vid1");
  // The script typed two spaces before the address and one after it. The page opened all the same,
  // yet the field keeps what was typed: the spaces are ignored for opening and not removed from
  // view. The selection starts at 0, ahead of those spaces.
  EXPECT_EQ(r["urlSelected"][0], site.url("/watch?v=vid1").insert(0, "  ") + " ");
  EXPECT_EQ(r["urlSelected"][1], 0);

  EXPECT_EQ(r["secondActive"], true);
  // `atLeast2` really tests for 1.9, as a seek to the row's start at 2 s may land slightly before
  // it.
  EXPECT_EQ(r["afterClick"], json({{"paused", false}, {"atLeast2", true}}));

  EXPECT_EQ(r["repeating"], json({false, true, false}));
  EXPECT_EQ(r["repeatButton"], json({{"on", true}, {"text", "Stop"}, {"label", "Stop repeating"}}));
  bool wrapped = false;
  const json& times = r["loopTimes"];
  for (std::size_t i = 0; i < times.size(); ++i) {
    // The repeated row covers 2 to 4 s. The bounds allow 0.1 s before it for an inexact seek and
    // 0.3 s after it for the delay until playback is sent back.
    EXPECT_GE(times[i].get<double>(), 1.9) << times;
    EXPECT_LT(times[i].get<double>(), 4.3) << times;
    // Time running backwards can only mean a jump to the row's start. Without this check a clip
    // that stood still inside the row would pass the bounds. `i > 0` guards the unsigned i - 1.
    if (i > 0 && times[i].get<double>() < times[i - 1].get<double>()) wrapped = true;
  }
  EXPECT_TRUE(wrapped) << times;
  EXPECT_EQ(r["repeatOff"], json({false, false, false}));

  EXPECT_EQ(r["studyDays"], 1);
  // True once the day's total has risen by at least 1.5 over the value read while the row was
  // repeating. The total must already have been above zero then, so the repeated playback counts
  // as study time too.
  EXPECT_EQ(r["studyGrew"], true);
  // The record holds the video's public address built from its id, not the loopback address it was
  // really loaded from, so the entry does not depend on the port.
  EXPECT_EQ(r["studyFiles"], json::parse(R"([{"path":"https://www.youtube.com/watch?v=vid1",
                                             "name":"Player vid1","folder":"YouTube"}])"));
  EXPECT_EQ(r["goal"]["hidden"], false);
  // The minutes in front depend on how long the run took, so just the fixed ending is compared.
  // The 1 is the goal the script stored at the start.
  EXPECT_TRUE(r["goal"]["text"].get<std::string>().ends_with(" min / 1 min")) << r["goal"];
  EXPECT_EQ(r["goal"]["title"], "Today's study time / daily goal");

  EXPECT_EQ(r["dialog"]["open"], true);
  EXPECT_EQ(r["dialog"]["rows"],
            json::parse(R"J([["Previous sentence", "A"], ["Next sentence", "D"],
    ["Repeat this sentence (press again to stop)", "R"], ["Replay this sentence", "S"],
    ["Play / Pause", "Not set"], ["Show / hide Japanese", "Not set"]])J"));
  // "D" moves from next to toggle; Shift alone is ignored while capturing.
  EXPECT_EQ(r["capturing"][0], "Press a key");
  EXPECT_EQ(r["capturing"][1], "D");
  EXPECT_EQ(r["capturing"][2], true);
  // What is stored is JSON text, so it is parsed before comparing and the order of its keys does
  // not matter. "next" is missing because its key went to "toggle", and the action for showing
  // Japanese is missing because it was never set. Keys are stored in lower case.
  EXPECT_EQ(json::parse(r["capturing"][3].get<std::string>()),
            json({{"prev", "a"}, {"repeat", "r"}, {"replay", "s"}, {"toggle", "d"}}));
  // The three results form a chain. If the clip was playing at first, the player's key pauses it,
  // the key typed into the address field leaves it paused, and the panel's key starts it again.
  // Each check relies on the state the one before it left.
  EXPECT_EQ(r["playerKeyToggled"], true);
  EXPECT_EQ(r["typedKeptPause"], true);
  EXPECT_EQ(r["panelKeyToggled"], true);
}

// The engine's chats are counted over the whole run, one for each line. The eight lines of long1
// take 1 to 8, the first batch of long2 takes 9 to 14, and a second batch would begin at 15. A
// change in the number of lines or the batch size shifts these numbers.
TEST_F(YoutubeStudyPanelTest, TranslatesInBatchesKeepsACacheAndDropsAnOldVideosAnswers) {
  // The first answer of the run for long2 (chat 9) waits until the panel moved to another video.
  const auto hold = dir / "hold";
  fs::create_directories(hold);
  // Chats with a release file already in place are not kept waiting, so the files are written
  // before the run. Number 9 is left out and gets its file later. Sixty is well above the 14 chats
  // expected.
  for (int k = 1; k <= 60; ++k) {
    if (k != 9) dir.write("hold/release-" + std::to_string(k), "");
  }
  std::atomic<bool> stop{false};
  std::thread releaser([&] {
    // Waits for the mark that chat 9 has been reached. `stop` ends the wait if the app exits
    // before that, as the join below would otherwise hang.
    while (!stop && !fs::exists(hold / "held-9"))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // 150 waits of 20 ms hold the answer back for about 3 s more, in which the script sees the
    // busy button, opens vid1 and gets its rows. Released sooner, the answer could arrive while
    // long2 is still on show and nothing would have to be dropped.
    for (int i = 0; i < 150 && !stop; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dir.write("hold/release-9", "");
  });
  auto app = run(kTranslateScript, {"STANDIN_HOLD=" + hold.string()});
  // Set before the join, so that a thread still in either of its loops comes to its end.
  stop = true;
  releaser.join();
  const json& r = app.result;
  ASSERT_EQ(app.code, 0) << app.out << app.errors;
  ASSERT_TRUE(r.is_object() && r.value("ok", false)) << app.out << app.errors;

  // Without a translation the comparisons below would fail one after another. The engine's log
  // goes into the message because the cause is likely to be found there.
  ASSERT_EQ(r["translated"], true) << r.dump(1) << translation_log();
  json expected = json::array();
  // The engine used here answers with the line itself behind "訳:", so each translation shows which
  // line it belongs to and a mix-up between rows would be seen.
  for (int i = 0; i < 8; ++i) expected.push_back("訳:Line A" + std::to_string(i) + ".");
  EXPECT_EQ(r["ja"], expected);
  // Two batches: six lines, then two.
  EXPECT_EQ(r["messages"],
            json({"Translating to Japanese… 0/8", "Translating to Japanese… 6/8", ""}));
  EXPECT_EQ(r["button"], "Hide Japanese");
  // Hiding takes the translations out of the rows, hence the count of 0. The next press brings all
  // eight back.
  EXPECT_EQ(r["hidden"], json({0, "Show Japanese"}));
  EXPECT_EQ(r["shownAgain"], 8);
  // The script did not press Translate after the reload, so these lines come from storage and must
  // match the first run in order and number.
  EXPECT_EQ(r["cached"], expected);
  EXPECT_EQ(r["cachedButton"], "Hide Japanese");

  EXPECT_EQ(r["busy"], true);
  // The late answer for long2 arrived while vid1 was open. None of its lines may be put into these
  // rows, even though the row positions 0 to 2 exist in both videos.
  EXPECT_EQ(r["afterChange"]["rows"], json({nullptr, nullptr, nullptr}));
  EXPECT_EQ(r["afterChange"]["button"], "Translate to Japanese");
  EXPECT_EQ(r["afterChange"]["disabled"], false);
  EXPECT_EQ(r["afterChange"]["message"], "");
  // One entry, for long1. The half-finished long2 was not stored, so its missing lines cannot
  // later pass for a complete translation.
  EXPECT_EQ(r["afterChange"]["cache"], json({"long1|en|8|0"}));
  // Proves that the answer was really held. Had it come at once, the checks above would pass
  // without testing a late answer.
  EXPECT_TRUE(fs::exists(hold / "held-9"));
  // Only the held batch of long2 was asked; no second batch followed it.
  EXPECT_FALSE(fs::exists(hold / "held-15"));
}

// The script takes a copy of the popup at each stage: while looking up, answered, saved, closed
// and opened again. The checks follow that order.
TEST_F(YoutubeStudyPanelTest, WordPopupShowsMeaningAndDictionaryAndSaves) {
  auto app = run(kWordScript);
  const json& r = app.result;
  ASSERT_EQ(app.code, 0) << app.out << app.errors;
  ASSERT_TRUE(r.is_object() && r.value("ok", false)) << app.out << app.errors;

  EXPECT_EQ(r["looking"]["hidden"], false);
  // The possessive ending is cut but the capital stays, since no dictionary answer has arrived
  // yet. Saving is disabled at this stage because there is no meaning to store.
  EXPECT_EQ(r["looking"]["word"], "Bob");
  EXPECT_EQ(r["looking"]["note"], "Looking up…");
  EXPECT_EQ(r["looking"]["saveDisabled"], true);
  ASSERT_EQ(r["answered"], true) << r.dump(1);
  const json& shown = r["shown"];
  // The headword from the dictionary has now replaced the clicked form, while the translation two
  // lines below was still made from "Bob".
  EXPECT_EQ(shown["word"], "bob");
  EXPECT_EQ(shown["phonetic"], "/bɒb/");
  EXPECT_EQ(shown["ja"], "訳:Bob");
  EXPECT_EQ(shown["defs"],
            json({"noun A short haircut. “She wore a bob.”", "noun <i>A float</i> on a line."}));
  // Both definitions belong to one "noun" entry, yet each carries its own label, so two are
  // expected.
  EXPECT_EQ(shown["pos"], 2);
  EXPECT_EQ(shown["examples"], json({"“She wore a bob.”"}));
  // The second definition contains an <i> tag as text; no such element may be created from what
  // the dictionary sends.
  EXPECT_EQ(shown["markup"], 0);
  EXPECT_EQ(shown["note"], "");
  EXPECT_EQ(shown["save"], "Save word");
  EXPECT_EQ(shown["saveDisabled"], false);
  EXPECT_EQ(r["place"], true);

  EXPECT_EQ(r["saved"]["save"], "Saved");
  EXPECT_EQ(r["saved"]["saveDisabled"], true);
  const json& store = r["store"];
  ASSERT_EQ(store.size(), 1u) << store;
  // The saved word is the form from the caption, "Bob", and not the dictionary's "bob" that the
  // popup showed.
  EXPECT_EQ(store[0]["word"], "Bob");
  EXPECT_EQ(store[0]["meaning"], "訳:Bob");
  // Just the first definition is kept, without its label or example.
  EXPECT_EQ(store[0]["definition"], "A short haircut.");
  EXPECT_EQ(store[0]["lang"], "en");
  EXPECT_EQ(store[0]["sentence"], "Hello Bob's world.");
  EXPECT_EQ(store[0]["videoId"], "vid1");
  EXPECT_EQ(store[0]["videoTitle"], "Player vid1");
  // The time is the start of the row the word was clicked in. The first row starts at 0, so a zero
  // must be stored as a value and not dropped as empty.
  EXPECT_EQ(store[0]["time"], 0);
  // The value depends on the clock, so its type is all that can be compared.
  EXPECT_TRUE(store[0]["savedAt"].is_string());
  EXPECT_EQ(r["closed"], true);
  // The popup was closed and opened again in between, so this state comes from the saved words and
  // not from the button pressed earlier.
  EXPECT_EQ(r["again"]["save"], "Saved");
  EXPECT_EQ(r["again"]["saveDisabled"], true);
  EXPECT_EQ(r["escaped"], true);
  // The word was opened twice but asked for once, so the second popup reused the first answer.
  EXPECT_EQ(dictionary.request_count("/api/v2/entries/en/bob"), 1u);
}

}  // namespace
