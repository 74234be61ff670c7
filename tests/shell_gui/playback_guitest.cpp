// The main page plays media in the real application under X: opening by hand-over, event and
// drop; playable copies for files the web view cannot decode and their cancellation; the
// transport keys; the audio view's sample, waveform, playlist and study counter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "media_convert/cache_keys.h"
#include "shell_gui/main_window_launch.h"
#include "support/app_script.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// Start-up, then helpers every script shares: the launch basics, the call log, and opening a
// path the way the system hands it over.
const std::string kPlaybackPrelude = std::string(test::kLaunchBasics) + R"(
  const v = document.querySelector("#video");
  const calls = async (name) => (await s.invoke("test.call_log")).filter((c) => c.command === name);
  const open = (path) => s.emit("open-files", [path]);
  const playing = () => until(() => !v.paused && v.currentTime > 0 && v.readyState >= 2);
  const $$ = (q) => Array.from(document.querySelectorAll(q));
  await until(() => document.documentElement.hasAttribute("data-started"));
  const page = await import($("script[type=module]").getAttribute("src"));
  const { hooks } = page;
)";

// The fixture for playing media in the real application. A test makes its media under the media
// folder with clip or webm, passes a script body to run, and checks the JSON that script returned
// after the application has ended. Media, cache and the application's own storage stay with the
// one test, so two runs inside a test share them.
class PlaybackTest : public test::MainWindowLaunch {
 protected:
  // The base set-up comes first, then the media folder, so a test can copy or write straight into
  // media without creating it.
  void SetUp() override {
    MainWindowLaunch::SetUp();
    fs::create_directories(media);
  }

  // The prelude goes in front of the script, so a script may use v, calls, open, playing, $$, page
  // and hooks without declaring them, and must not declare those names again at its top level. The
  // language is fixed to Japanese, which is why the checks below compare status texts with
  // Japanese strings. The launcher words go on to launch; the one test that sets them passes an
  // env command.
  json run(const std::string& script, const std::vector<std::string>& files = {},
           const std::vector<std::string>& launcher = {}) {
    return launch(kPlaybackPrelude + script, files, "ja", launcher);
  }

  // Takes encoder arguments without an output: the path is appended last, where the encoder
  // expects it. The name may hold subfolders, as in "audio/a.mp3". A failed encoding is recorded
  // with EXPECT, since ASSERT can't be used in a function that returns a value, and the path is
  // returned all the same.
  std::string clip(const std::string& name, const std::vector<std::string>& args) {
    const fs::path out = media / name;
    fs::create_directories(out.parent_path());
    std::vector<std::string> all = args;
    all.push_back(out.string());
    EXPECT_TRUE(test::make_media(all)) << name;
    return out.string();
  }

  // A 14 s VP8 clip with an Opus tone, encoded once and copied to each name asked for: every
  // case opens a file of its own, so no stored position or list carries over between cases.
  std::string webm(const std::string& name = "clip.webm") {
    // The master lies beside the media folder, not in it, so it is no neighbour of the clips a
    // case opens.
    const fs::path master = dir / "clip-master.webm";
    if (!fs::exists(master)) {
      // Only the first call in a test encodes. The realtime deadline and the tiny 96x64 picture at
      // 10 frames a second keep that short. The length of 14 s matters to the scripts: they seek
      // to 12 s, to 80 % and to the middle at 7 s, and jump 10 s from 2 s.
      EXPECT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=14",
                                    "-f", "lavfi", "-i", "sine=frequency=440:duration=14", "-c:v",
                                    "libvpx", "-deadline", "realtime", "-b:v", "50k", "-c:a",
                                    "libopus", "-shortest", master.string()}));
    }
    const fs::path out = media / name;
    fs::create_directories(out.parent_path());
    // Without a copy option copy_file throws when the target exists, so within one test a name can
    // be asked for once.
    fs::copy_file(master, out);
    return out.string();
  }

  // Initialised from the inherited dir, which is constructed before this member.
  fs::path media = dir / "media";
};

// Started with a file, window main plays it; blank names in an open-files list are skipped; a
// drop of three paths opens the first; an extra player window takes its own hand-over only and
// opens inside the screen.
TEST_F(PlaybackTest, OpensHandedOverDroppedAndEmittedFiles) {
  // The three files have the same content and differ in name alone, so the name in the decoded
  // currentSrc is what tells which of them is playing.
  const std::string first = webm("first.webm");
  const std::string second = (media / "second.webm").string();
  const std::string third = (media / "third.webm").string();
  fs::copy_file(first, second);
  fs::copy_file(first, third);
  // json(...).dump() turns a path into a quoted and escaped JavaScript literal between the pieces
  // of the raw string. The first file is not opened by the script: it is handed over at the start.
  // Each later step waits for its own name in currentSrc before playing(), because the clip before
  // it is still playing and would satisfy playing() at once. Likewise the window move is awaited
  // before the button is clicked, since the new window's place depends on it.
  json r =
      run(R"(
    const ok1 = await playing();
    const firstSrc = decodeURIComponent(v.currentSrc);
    await s.emit("open-files", ["", "  ", )" +
              json(second).dump() + R"(]);
    const ok2 = await until(() => decodeURIComponent(v.currentSrc).includes("second.webm")) && await playing();
    await s.invoke("test.drop_paths", {paths: [)" +
              json(third).dump() + ", " + json(first).dump() + ", " + json(second).dump() + R"(]});
    const ok3 = await until(() => decodeURIComponent(v.currentSrc).includes("third.webm")) && await playing();
    // Low on the screen, so that 48 px right of and below it the new window would run past the
    // right and bottom edges.
    await s.invoke("window.set_position", {x: 300, y: 200, logical: true});
    await until(async () => (await s.invoke("window.outer_position")).y === 200);
    // The toolbar's button, as the learner opens one.
    $("#open-new-button").click();
    await until(async () => (await s.invoke("test.call_log")).some((c) => c.label === "player-1" && c.command === "take_window_open_path" && c.answeredAt !== null));
    await sleep(500);
    const player = {...await s.invoke("window.outer_position", {label: "player-1"}),
                    ...await s.invoke("window.outer_size", {label: "player-1"})};
    const screen = (await s.invoke("window.current_monitor", {label: "player-1"})).size;
    const log = await s.invoke("test.call_log");
    const of = (label, name) => log.filter((c) => c.label === label && c.command === name).length;
    return {ok: true, ok1, ok2, ok3, firstSrc,
            mainTakes: of("main", "take_open_paths"), playerWindowTakes: of("player-1", "take_window_open_path"),
            playerTakes: of("player-1", "take_open_paths"), player, screen,
            timed: log.every((c) => typeof c.dispatchedAt === "number")};
  )",
          {first});
  EXPECT_TRUE(r.value("ok1", false)) << r;
  // This name was read before the script emitted anything, so it can only come from the start's
  // own file.
  EXPECT_NE(r.value("firstSrc", "").find("first.webm"), std::string::npos) << r;
  // The list held an empty name, a blank one and the second file, so playing the second shows that
  // the first two entries were passed over.
  EXPECT_TRUE(r.value("ok2", false)) << r;
  // The drop listed third, first, second. Third comes first in the drop but last by name, so
  // opening in name order would not pass.
  EXPECT_TRUE(r.value("ok3", false)) << r;
  // Window main took its paths once although it opened three files: the event and the drop bring
  // their paths along and need no further take. The default of -1 makes an absent count fail
  // instead of passing for a number.
  EXPECT_EQ(r.value("mainTakes", -1), 1) << r;
  EXPECT_EQ(r.value("playerWindowTakes", -1), 1) << r;
  // Zero is the expected count here, so the default has to be something else: with 0 an absent key
  // would look like success. A player window that called take_open_paths could collect files meant
  // for main.
  EXPECT_EQ(r.value("playerTakes", -1), 0) << r;
  EXPECT_TRUE(r.value("timed", false)) << r;
  // The player window keeps its size and lies inside the screen, moved up and left from (348, 248).
  const json& player = r["player"];
  // Unmoved, the window would start at (348, 248), 48 px right of and below main, and with
  // 1280x860 would end at 1628 across and 1108 down. The checks below compare its real bounds with
  // the monitor's size.
  const json& screen = r["screen"];
  // The size is checked first: a window shrunk to fit would also lie inside the screen, but here
  // it has to move instead.
  EXPECT_EQ(player.value("width", 0), 1280) << r;
  EXPECT_EQ(player.value("height", 0), 860) << r;
  // The left and top edges count too: pushing the window in from the right and bottom must not
  // push it out on the other side.
  EXPECT_GE(player.value("x", -1), 0) << r;
  EXPECT_GE(player.value("y", -1), 0) << r;
  // Strictly less than 248 proves that the window was moved up. This needs a screen lower than
  // 1108 px, or the window would fit where it is and stay there.
  EXPECT_LT(player.value("y", 999), 248) << r;
  // An absent screen size reads as 0 and fails, as no 1280 px window fits into it.
  EXPECT_LE(player.value("x", 0) + player.value("width", 0), screen.value("width", 0)) << r;
  EXPECT_LE(player.value("y", 0) + player.value("height", 0), screen.value("height", 0)) << r;
}

// A WMV (load error) and an H.264-in-AVI (no picture where the web view lacks GStreamer's H.264
// parser, as a desktop without the "bad" plugins does) each get one playable copy, which plays;
// a later error on the copy shows the failure without a new request.
TEST_F(PlaybackTest, UndecodableFilesPlayThroughOnePlayableCopy) {
  // Four seconds are enough: the script needs the copy to start, not to end. This file has both a
  // picture and a sound track to convert.
  const std::string wmv = clip(
      "clip.wmv", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=15:duration=4", "-f", "lavfi",
                   "-i", "sine=duration=4", "-c:v", "wmv2", "-c:a", "wmav2", "-shortest"});
  // Video alone, without sound. The container is AVI, so the web view needs a parser for the H.264
  // stream inside it, and the launcher below takes that parser away.
  const std::string avi =
      clip("clip.avi", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=15:duration=4", "-c:v",
                        "libx264", "-pix_fmt", "yuv420p"});
  // The env launcher gives GStreamer's h264parse rank 0, so it isn't chosen automatically and the
  // AVI behaves alike on machines with and without the plugin. For each file the script waits
  // until its own request is answered and the source is neither the previous one nor the original
  // path, so what plays is the copy. Then it dispatches an error event by hand and counts the
  // requests again after 300 ms.
  json r = run(R"(
    const out = {ok: true};
    for (const [name, path] of [["wmv", )" +
                   json(wmv).dump() + R"(], ["avi", )" + json(avi).dump() + R"(]]) {
      const previous = v.currentSrc;
      await open(path);
      const answered = async () => (await calls("prepare_playable_media")).some((c) => c.args.path === path && c.answeredAt !== null);
      out[name + "Plays"] = await until(answered) &&
          await until(() => v.currentSrc !== previous && !decodeURIComponent(v.currentSrc).endsWith(path)) && await playing();
      const prepared = await calls("prepare_playable_media");
      out[name + "Requests"] = prepared.filter((c) => c.args.path === path && c.args.audioOnly === false).length;
      const before = prepared.length;
      v.dispatchEvent(new Event("error"));
      await sleep(300);
      out[name + "Status"] = status();
      out[name + "Again"] = (await calls("prepare_playable_media")).length - before;
    }
    return out;
  )",
               {}, {"env", "GST_PLUGIN_FEATURE_RANK=h264parse:0"});
  // The script builds its result keys from the same two names, such as "wmvPlays" and
  // "aviRequests", so a new file needs its name in both lists.
  for (const char* name : {"wmv", "avi"}) {
    const std::string n = name;
    EXPECT_TRUE(r.value(n + "Plays", false)) << r;
    // Counts the requests for this path with audioOnly false. A second one would mean that the
    // file was converted twice before it played.
    EXPECT_EQ(r.value(n + "Requests", -1), 1) << r;
    // Read after the error dispatched on the playing copy: the page has to say that the file
    // couldn't be played.
    EXPECT_EQ(r.value(n + "Status", ""), "このファイルは再生できませんでした。") << r;
    // The difference in requests, whatever their path, since just before the error. A page that
    // answered an error on the copy with another conversion could go round without end.
    EXPECT_EQ(r.value(n + "Again", -1), 0) << r;
  }
}

// The audio view: the sample opens from the banner, draws its waveform and counts study time; the
// rows show the waveform of 40 s silence + 40 s tone; the playlist steps and wraps; a long file's
// waveform comes from the back end.
constexpr const char* kAudioView = R"(
    const out = {ok: true};
    const button = [...document.querySelectorAll("#resume-banner .resume-button")][0];
    out.banner = button ? button.textContent : null;
    button.click();
    out.sample = await until(() => decodeURIComponent(v.currentSrc).includes("Sample_English_Conversation.mp3")) && await playing();
    out.audioView = !document.querySelector("#audio-stage").hidden;
    // Mean alpha per pixel of each row's waveform canvas.
    const inks = () => [...document.querySelectorAll(".seek-multi-wave canvas")].map((cv) => {
      const data = cv.getContext("2d").getImageData(0, 0, cv.width, cv.height).data;
      let sum = 0;
      for (let i = 3; i < data.length; i += 4) sum += data[i];
      return sum / Math.max(1, cv.width * cv.height);
    });
    out.sampleWave = await until(() => inks().some((x) => x > 20));
    const before = JSON.parse(localStorage.getItem("videoplayer.audioStudyTime.v1") || "{}");
    const total = (log) => Object.values(log).reduce((x, y) => x + y, 0);
    out.counting = await until(() => document.querySelector("#audio-goal-button").classList.contains("is-counting"));
    out.studyGrows = await until(() => total(JSON.parse(localStorage.getItem("videoplayer.audioStudyTime.v1") || "{}")) > total(before));

    await open(files.audio.a);
    // The sample's "ready" can still stand (or arrive) until a.mp3 is shown and clears it.
    await until(() => decodeURIComponent(v.currentSrc).endsWith("a.mp3"));
    out.waveReady = await until(() => status() === "波形を表示しました");
    // Drawn on a frame of its own: 40 s of silence, then 40 s of tone.
    await until(() => { const ink = inks(); return ink.length === 8 && ink.every((x, row) => row < 4 ? x < 20 : x > 60); });
    out.ink = inks();
    out.playlist = await until(() => document.querySelectorAll(".audio-playlist-item").length === 3);
    await open(files.audio.c);
    await until(() => decodeURIComponent(v.currentSrc).endsWith("c.mp3"));
    await until(() => !document.querySelector("#next-track-button").disabled);
    document.querySelector("#next-track-button").click();
    out.wrapped = await until(() => decodeURIComponent(v.currentSrc).endsWith("a.mp3"));
    document.querySelector("#prev-track-button").click();
    out.back = await until(() => decodeURIComponent(v.currentSrc).endsWith("c.mp3"));

    await open(files.audio.long);
    out.longPeaks = await until(async () => (await calls("get_audio_peaks")).some((x) => x.args.path === files.audio.long && x.answeredAt !== null));
    return out;
)";

// Switching files on the first progress of a long conversion cancels it and leaves no copy (the
// test reads the cache once the app has ended).
constexpr const char* kSwitchingFiles = R"(
    const cancelsBefore = (await calls("prepare_playable_media_cancel")).length;
    let progressed = false;
    await s.listen("playable-media://progress", () => { progressed = true; });
    await open(files.switching.longWmv);
    const sawProgress = await until(() => progressed);
    await open(files.switching.other);
    const ok = await until(() => decodeURIComponent(v.currentSrc).includes("clip.webm")) && await playing();
    await until(async () => (await calls("prepare_playable_media")).every((c) => c.answeredAt !== null));
    return {ok: true, sawProgress, plays: ok,
            cancels: (await calls("prepare_playable_media_cancel")).length - cancelsBefore};
)";

// The transport draws its state: a video that played to its end (blue) shows the frame of a seek
// made while paused (red at 0.5 s); the active speed button looks apart from the others; a file
// that can't be played after one at 80 % leaves the seek bar at its start with 0:00.
constexpr const char* kTransportDraws = R"(
    const out = {ok: true};
    const seek = $("#seek");
    const look = (el) => { const c = getComputedStyle(el); return [c.color, c.backgroundColor, c.borderColor].join("|"); };
    const shows = (colour) => async () => {
      const b = v.getBoundingClientRect();
      const [hex] = await s.invoke("test.snapshot_pixels", {points: [[Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]]});
      const [red, blue] = [parseInt(hex.slice(1, 3), 16), parseInt(hex.slice(5, 7), 16)];
      return colour === "red" ? red > 200 && blue < 60 : blue > 200 && red < 60;
    };
    const once = (name) => new Promise((res) => v.addEventListener(name, res, {once: true}));
    const started = once("playing").then(() => once("timeupdate"));
    await open(files.draws.redBlue);
    await started;
    const ended = once("ended");
    v.currentTime = 2.5;
    await ended;
    out.endShown = v.paused && await until(shows("blue"));
    v.currentTime = 0.5;
    out.seekedAfterEnd = await until(() => !v.seeking) && v.paused;
    out.frameAfterEnd = out.seekedAfterEnd && await until(shows("red"));

    await open(files.draws.video);
    await playing();
    v.pause();
    v.currentTime = v.duration * 0.8;
    out.at80 = await until(() => seek.value === "800" && seek.style.getPropertyValue("--range-progress") === "80%");
    const speed = $("[data-toolbar-id='speed-2']");
    const plain = look(speed);
    speed.click();
    out.speedActive = speed.classList.contains("is-active") && v.playbackRate === 2;
    out.speedDrawn = look(speed) !== plain;
    await open(files.draws.broken);
    out.failed = await until(() => status() !== "" && !decodeURIComponent(v.currentSrc).endsWith("clip.webm"));
    out.seekReset = await until(() => seek.value === "0") &&
        [seek.value, seek.style.getPropertyValue("--range-progress"), $("#current-time").textContent];
    return out;
)";

// Started with Space or the play button and paused the same way once it plays: the start's
// promise, still pending in this web view, is cut short by the pause, which is no failure.
constexpr const char* kPausing = R"(
    const out = {ok: true, paused: {}, messages: {}};
    await open(files.pausing);
    out.plays = await playing();
    const failure = "再生を開始できませんでした。";
    const ways = [["Space", () => key(" ", "Space")], ["button", () => $("#play-button").click()]];
    for (const [name, press] of ways) {
      v.pause();
      await until(() => v.paused);
      v.currentTime = 1;
      await until(() => !v.seeking);
      $("#status").textContent = "";
      press();
      const from = v.currentTime;
      await until(() => !v.paused && v.currentTime > from + 0.3);
      press();
      await sleep(500);
      out.paused[name] = v.paused;
      out.messages[name] = status() === failure ? failure : "";
    }
    return out;
)";

// The page's keys do nothing while a slider, a radio button or a check box has the focus; the
// same key elsewhere still acts (the last row).
constexpr const char* kPageKeysLeave = R"(
    const paths = files.leave;
    const show = async (kind) => {
      await open(paths[kind]);
      await until(() => decodeURIComponent(v.currentSrc).endsWith(paths[kind]) || ($("#image-view").complete &&
          decodeURIComponent($("#image-view").src).endsWith(paths[kind]) && $("#image-view").naturalWidth > 0));
      if (kind !== "image") { await playing(); v.pause(); await until(() => v.paused); }
    };
    const press = (el, k, code) => { el.focus(); el.dispatchEvent(new KeyboardEvent("keydown",
        {key: k, code: code || "", bubbles: true, cancelable: true})); };
    const rows = [
      ["settings radio, Escape", null, async () => { $("#settings-button").click(); await until(() => !$("#settings-overlay").hidden); },
       'input[name="show-hidden-files"][value="hide"]', "Escape", "", () => $("#settings-overlay").hidden],
      ["settings body, Escape", null, async () => { $("#settings-button").click(); await until(() => !$("#settings-overlay").hidden); },
       "#settings-overlay", "Escape", "", () => $("#settings-overlay").hidden],
      ["volume slider, Space", "video", null, "#volume", " ", "Space", () => v.paused],
      ["volume slider, M", "video", null, "#volume", "m", "KeyM", () => !v.muted],
      ["goal check box, Space", "audio", async () => { $("#audio-goal-button").click(); await sleep(200); },
       "#study-goal-notify", " ", "Space", () => v.paused],
      ["conversion quality slider, Escape", "image",
       async () => { $("#image-convert-button").click(); await until(() => !$("#image-convert-overlay").hidden); },
       "#image-convert-quality", "Escape", "", () => !$("#image-convert-overlay").hidden],
      ["transparency tolerance slider, Escape", "image",
       async () => { $("#image-convert-cancel").click(); $("#image-transparent-button").click();
                     await until(() => !$("#image-transparent-overlay").hidden); },
       "#image-transparent-tolerance", "Escape", "", () => !$("#image-transparent-overlay").hidden],
      ["tool body, Escape", "image", null, "#image-transparent-overlay", "Escape", "", () => $("#image-transparent-overlay").hidden],
    ];
    const out = {ok: true, rows: {}};
    let shown = null;
    for (const [name, kind, prepare, target, k, code, expected] of rows) {
      if (kind !== null && kind !== shown) { await show(kind); shown = kind; }
      if (prepare !== null) await prepare();
      press($(target), k, code);
      await sleep(300);
      out.rows[name] = expected();
    }
    return out;
)";

// Keys after a real pointer press, as a learner uses them: a click on the seek bar, the volume
// slider or a settings choice leaves the page's keys working (Space plays, the right arrow jumps
// 10 s, M mutes, Escape closes the settings), while a check box reached with Tab keeps Space.
constexpr const char* kPageKeysWork = R"(
    const press = (key) => s.invoke("test.press_key", {key});
    // A key the page dropped shows as a miss within a few seconds, not as a hang.
    const soon = async (test) => {
      for (let i = 0; i < 100; i++) { if (await test()) return true; await sleep(50); }
      return false;
    };
    await open(files.work);
    await playing();
    v.pause();
    await until(() => v.paused);
    const out = {ok: true, rows: {}};
    const rows = [
      ["seek bar, Space", "#seek", "space", async () => soon(() => !v.paused)],
      ["seek bar, Right", "#seek", "Right", async () => {
        // The click seeks to the middle and playback goes on: start the jump well before the
        // end, or it runs into the end of the 14 s clip.
        v.pause();
        v.currentTime = 2;
        await until(() => v.paused && !v.seeking && Math.abs(v.currentTime - 2) < 0.2);
        await press("Right");
        return soon(() => !v.seeking && v.currentTime >= 11);
      }],
      ["volume slider, M", "#volume", "m", async () => soon(() => v.muted)],
      ["settings choice, Escape", 'input[name="show-hidden-files"][value="hide"]', "Escape",
       async () => soon(() => $("#settings-overlay").hidden)],
    ];
    for (const [name, target, k, check] of rows) {
      if (name.startsWith("settings")) {
        $("#settings-button").click();
        await until(() => !$("#settings-overlay").hidden);
      }
      // A settings choice is drawn as its label's pill: the press lands on the pill.
      // The press reaches the page after the call answers: wait for its release, then for the
      // focus to leave (a few seconds at most).
      let released = false;
      window.addEventListener("pointerup", () => { released = true; }, {capture: true, once: true});
      await clickOn(name.startsWith("settings") ? $(target).closest("label") : $(target));
      await soon(() => released);
      out.rows[name] = {focused: !(await soon(() => document.activeElement !== $(target)))};
      if (k !== "Right") await press(k);
      out.rows[name].worked = await check();
    }
    // A check box reached with Tab keeps its own Space.
    $("#settings-button").click();
    await until(() => !$("#settings-overlay").hidden);
    const choice = $('input[name="show-hidden-files"][value="show"]');
    choice.focus();
    await press("space");
    await sleep(100);
    out.tabbed = {focused: document.activeElement === choice, changed: choice.checked};
    return out;
)";

// A key assigned to each toolbar action (through the shortcut rows' capture) runs exactly that
// action: on a paused video at 7 s of 14 s, then on an audio file of a three-file folder.
constexpr const char* kEveryToolbarKey = R"(
    const out = {ok: true, ran: {}, ms: {}};
    const keys = "1234567890qwertyuiopasdfghjklzxcvbn";
    const ids = $$("#audio-shortcut-list [data-shortcut-id]").map((b) => b.dataset.shortcutId);
    ids.forEach((id, i) => { $(`#audio-shortcut-list [data-shortcut-id="${id}"]`).click(); key(keys[i]); });
    const keyOf = (id) => keys[ids.indexOf(id)];
    out.assigned = ids.filter((id, i) => $(`[data-toolbar-id="${id}"]`).title.endsWith(`(${keys[i].toUpperCase()})`));
    // A seek counts once its frame is there, so each jump starts from a settled element (a busy
    // machine once lost the first jump after the play row's pause).
    const at = async (t) => {
      v.currentTime = t;
      await until(() => !v.seeking && v.readyState >= 2 && Math.abs(v.currentTime - t) < 0.05);
    };
    const near = (t) => until(() => Math.abs(v.currentTime - t) < 0.3);
    const src = () => decodeURIComponent(v.currentSrc);
    const step = (n) => [async () => at(7), () => near(Math.min(Math.max(0, 7 + n), v.duration))];
    const video = {
      play: [null, () => until(() => !v.paused), () => v.pause()],
      "back-3": step(-3), "back-5": step(-5), "back-10": step(-10), "back-30": step(-30), "back-60": step(-60),
      "back-180": step(-180), "back-300": step(-300), "forward-5": step(5), "forward-10": step(10),
      "forward-30": step(30), "forward-60": step(60), "forward-180": step(180), "forward-300": step(300),
      "speed-05": [null, () => v.playbackRate === 0.5, () => key(keyOf("speed-05"))],
      "speed-067": [null, () => v.playbackRate === 0.67, () => key(keyOf("speed-067"))],
      "speed-075": [null, () => v.playbackRate === 0.75, () => key(keyOf("speed-075"))],
      "speed-08": [null, () => v.playbackRate === 0.8, () => key(keyOf("speed-08"))],
      "speed-12": [null, () => v.playbackRate === 1.2, () => key(keyOf("speed-12"))],
      "speed-15": [null, () => v.playbackRate === 1.5, () => key(keyOf("speed-15"))],
      "speed-2": [null, () => v.playbackRate === 2, () => key(keyOf("speed-2"))],
      "speed-3": [null, () => v.playbackRate === 3, () => key(keyOf("speed-3"))],
      "speed-4": [null, () => v.playbackRate === 4, () => key(keyOf("speed-4"))],
      reverse: [null, () => $("#reverse-button").getAttribute("aria-pressed") === "true",
                () => { key(keyOf("reverse")); v.pause(); }],
      marker: [async () => { await at(7); out.pinsBefore = $$(".marker-pin").length; },
               () => until(() => $$(".marker-pin").length === out.pinsBefore + 1)],
      "loop-all": [null, () => v.loop, () => key(keyOf("loop-all"))],
      "loop-ab": [null, () => $("#loop-ab-button").classList.contains("has-start")],
      trim: [null, () => until(() => $("#trim-button").classList.contains("has-start")), () => page.forgetFile()],
      // Stray typing over the suggested name: a dot in place of the name is refused, saying why.
      screenshot: [() => s.invoke("test.answer_save_dialog", {path: "..png"}),
                   async () => await until(() => status() === "拡張子の前にファイル名を入力してください") &&
                       (await calls("dialog.save")).some((c) => c.args.options.title === "スクリーンショットを保存")],
      fullscreen: [async () => { out.fullscreenCalls = (await calls("window.set_fullscreen")).length; },
                   async () => until(async () => (await calls("window.set_fullscreen")).length === out.fullscreenCalls + 1)],
      transcript: [null, () => until(() => !$("#transcript-overlay").hidden && $("#video-study-panel").hidden),
                   () => key("Escape")],
    };
    const ready = () => until(() => v.readyState >= 1);
    const audio = {
      memo: [ready, () => until(() => /\d:\d\d/.test($("#audio-memo-input").value))],
      "next-track": [ready, () => until(() => src().endsWith("b.mp3"))],
      "prev-track": [ready, () => until(() => src().endsWith("a.mp3"))],
      shuffle: [ready, () => until(() => !src().endsWith("a.mp3"))],
    };
    const runRows = async (rows) => {
      for (const [id, [before, ran, after]] of Object.entries(rows)) {
        if (before) await before();
        const start = performance.now();
        key(keyOf(id));
        out.ran[id] = Boolean(await ran());
        out.ms[id] = Math.round(performance.now() - start);
        if (after) await after();
      }
    };
    await open(files.toolbar.video);
    await playing();
    v.pause();
    await runRows(video);
    await open(files.toolbar.song);
    await playing();
    v.pause();
    await until(() => !$("#next-track-button").disabled && !$("#shuffle-button").disabled);
    await runRows(audio);
    return out;
)";

// Read at the next start.
constexpr const char* kStoreUserKeys = R"(
    localStorage.setItem("videoplayer.audioShortcuts.v1", JSON.stringify({"back-5": "f", "speed-15": "x"}));
    return {ok: true};
)";

// The transport's keys on a playing video: A-B loop, speed buttons, a user key beating a
// built-in one (F stored for back-5 seeks back instead of full screen). The shortcut rows name
// the built-in keys that still act.
constexpr const char* kTransportKeys = R"(
    const out = {ok: true};
    await open(files.keys);
    out.plays = await playing();
    v.pause();
    v.currentTime = 2;
    await until(() => !v.seeking);
    key("a", "KeyA");
    v.currentTime = 6;
    await until(() => !v.seeking);
    key("a", "KeyA");
    const ab = document.querySelector("#loop-ab-button");
    out.loopActive = ab.classList.contains("is-active");
    out.loopStatus = status();
    key("x", "KeyX");
    out.rateAfterX = v.playbackRate;
    key("x", "KeyX");
    out.rateAfterSecondX = v.playbackRate;
    v.currentTime = 12;
    await until(() => !v.seeking);
    key("f", "KeyF");
    out.timeAfterF = v.currentTime;
    out.fullscreen = document.body.classList.contains("is-window-fullscreen");
    key("ArrowLeft", "ArrowLeft");
    out.timeAfterLeft = v.currentTime;
    key("a", "KeyA");
    out.loopCleared = !ab.classList.contains("is-active");
    // The shortcut rows show the built-in keys, but not one a user key took.
    out.rows = Object.fromEntries(["play", "back-10", "back-5", "fullscreen", "trim", "back-3"].map((id) => {
      const button = $(`.audio-shortcut-key[data-shortcut-id="${id}"]`);
      return [id, [button.textContent, button.classList.contains("is-builtin")]];
    }));
    return out;
)";

// One start walks the cases that need no start of their own, each from the home screen, the
// toolbar's keys last (they take every key); it stores two user keys, and a restart reads them.
TEST_F(PlaybackTest, AudioViewTransportAndPageKeysFromOneStartThenUserKeysAfterARestart) {
  fs::create_directories(media / "audio");
  // anullsrc never ends by itself, so atrim cuts it to 40 s before concat puts the 40 s tone
  // behind it. The 80 s are drawn on eight rows, 10 s each: rows 0 to 3 are silence and rows 4 to
  // 7 are tone, which is what the ink checks below expect.
  const std::string a =
      clip("audio/a.mp3", {"-f", "lavfi", "-i", "anullsrc=r=22050:cl=mono", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=22050:duration=40", "-filter_complex",
                           "[0]atrim=0:40[s];[s][1]concat=n=2:v=0:a=1", "-b:a", "32k"});
  // Together with a.mp3 and the copy named c.mp3 this makes a folder of exactly three tracks, the
  // number of playlist items the script waits for. Another audio file in this folder would break
  // that count and the wrap from c to a.
  const std::string b =
      clip("audio/b.mp3", {"-f", "lavfi", "-i", "sine=duration=3", "-b:a", "32k"});
  fs::copy_file(b, media / "audio/c.mp3");
  // Kept outside media/audio, so that it doesn't become a fourth playlist item there.
  const std::string longMp3 = (dir / "long.mp3").string();
  // Ninety minutes of silence. The -t limit is needed because the source is endless, and 8 kbit/s
  // keeps the file near 5 MB. ASSERT works here, in the test body itself, and stops before the
  // application is started in vain.
  ASSERT_TRUE(test::make_media(
      {"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "5400", "-b:a", "8k", longMp3}));
  // Fifteen minutes of video, long enough that the conversion is still going on when its first
  // progress event arrives and the script switches to the other file. With a short clip the
  // conversion could be over first, leaving nothing to cancel.
  const std::string longWmv =
      clip("switching/long.wmv", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=900",
                                  "-c:v", "wmv2", "-b:v", "200k"});
  // Two seconds of red, then two of blue. The script jumps to 2.5 s, inside the blue half, lets it
  // play to the end, and then seeks to 0.5 s in the red half. The colour at the picture's centre
  // thus tells the old frame from the new one.
  const std::string red_blue =
      clip("draws/red-blue.webm",
           {"-f", "lavfi", "-i", "color=red:size=160x120:rate=25:d=2", "-f", "lavfi", "-i",
            "color=blue:size=160x120:rate=25:d=2", "-filter_complex", "[0][1]concat=n=2:v=1",
            "-c:v", "libvpx", "-b:v", "200k"});
  // 4096 times the letter x under a video's name: the extension makes the page try it, and no
  // decoder finds a video in it.
  dir.write("media/draws/broken.mp4", std::string(4096, 'x'));
  // Twenty seconds, so the track doesn't end while the script starts it, pauses it and opens the
  // goal settings.
  const std::string talk =
      clip("leave/talk.mp3", {"-f", "lavfi", "-i", "sine=duration=20", "-b:a", "32k"});
  // One frame is taken because testsrc without a duration would go on for ever. The script waits
  // until the image's natural width is above 0, that is, until it is really decoded.
  const std::string photo =
      clip("leave/photo.png", {"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1"});
  // With its two copies b and c this is the three-file folder for the track keys. The rows run in
  // order: next leads from a to b, previous back to a, and shuffle then has to leave a.
  const std::string song =
      clip("toolbar/songs/a.mp3", {"-f", "lavfi", "-i", "sine=duration=6", "-b:a", "32k"});
  fs::copy_file(song, media / "toolbar/songs/b.mp3");
  fs::copy_file(song, media / "toolbar/songs/c.mp3");
  // Each case reads its own branch, and its clip lies in its own folder. The JSON library reads a
  // braced list as an object only if each element is a pair that starts with a string; an entry of
  // another shape would turn the whole list into an array, and the scripts would find no
  // files.a-style names in it.
  const json files = {
      {"audio", {{"a", a}, {"c", (media / "audio/c.mp3").string()}, {"long", longMp3}}},
      {"switching", {{"longWmv", longWmv}, {"other", webm("switching/clip.webm")}}},
      {"draws",
       {{"redBlue", red_blue},
        {"video", webm("draws/clip.webm")},
        {"broken", (media / "draws/broken.mp4").string()}}},
      {"pausing", webm("pausing/clip.webm")},
      {"leave", {{"video", webm("leave/clip.webm")}, {"audio", talk}, {"image", photo}}},
      {"work", webm("work/clip.webm")},
      {"toolbar", {{"video", webm("toolbar/clip.webm")}, {"song", song}}},
      {"keys", webm("keys/clip.webm")},
  };
  // JSON text is also a JavaScript literal, so the script gets the paths as an ordinary constant.
  // It stands once, ahead of the cases, and is in reach of all of them.
  const std::string with_files = "const files = " + files.dump() + ";\n";
  // Puts the return to the home screen in front of a case, so that it doesn't begin with the file,
  // overlay or focus the case before it left behind.
  auto from_home = [](const char* script) { return std::string(test::kFromHomeScreen) + script; };
  // The order matters at the end. The toolbar case gives a key to each action, after which the
  // built-in keys tried by the earlier cases would no longer act. The storing case comes last, so
  // that no other case runs after its write; setItem replaces the whole stored entry, leaving just
  // its two keys. It touches no page element and so needs no home screen.
  json r = run(with_files +
               test::cases_in_one_launch({
                   {"AudioViewSampleWaveformPlaylistAndStudyTime", from_home(kAudioView)},
                   {"SwitchingFilesCancelsTheConversion", from_home(kSwitchingFiles)},
                   {"TheTransportDrawsSpeedAndResetsTheSeekBar", from_home(kTransportDraws)},
                   {"PausingAfterAStartIsNoFailure", from_home(kPausing)},
                   {"PageKeysLeaveFocusedInputsAlone", from_home(kPageKeysLeave)},
                   {"PageKeysWorkAfterThePointerPressesAControl", from_home(kPageKeysWork)},
                   {"EveryToolbarKeyRunsItsOwnAction", from_home(kEveryToolbarKey)},
                   {"StoresTwoUserKeysForTheRestart", kStoreUserKeys},
               }));

  // The checks for one case, found by the name it was given above. Most of them hand value() a
  // default that fails, so a result the script never set counts as a failure too.
  test::expect_case(r, "AudioViewSampleWaveformPlaylistAndStudyTime", [](const json& c) {
    EXPECT_EQ(c.value("banner", ""), "サンプルで試す") << c;
    EXPECT_TRUE(c.value("sample", false)) << c;
    EXPECT_TRUE(c.value("audioView", false)) << c;
    // The waveform has ink when the mean alpha of at least one row's canvas is above 20 on the
    // scale of 0 to 255.
    EXPECT_TRUE(c.value("sampleWave", false)) << c;
    EXPECT_TRUE(c.value("counting", false)) << c;
    // Sums the stored study log before and after and asks for growth instead of an amount, since
    // how long the sample plays depends on the machine.
    EXPECT_TRUE(c.value("studyGrows", false)) << c;
    EXPECT_TRUE(c.value("waveReady", false)) << c;
    // Guards the loops below: indexing past the end of a constant JSON array is undefined. ASSERT
    // leaves just this lambda, so the other cases are still checked.
    ASSERT_TRUE(c["ink"].is_array() && c["ink"].size() == 8) << c;
    // The script waits for these same limits and then reads the rows once more, so on a failure
    // the numbers of the single rows are there to see. Silence may leave a thin line, hence below
    // 20 and not 0.
    for (int row = 0; row < 4; ++row)
      EXPECT_LT(c["ink"][row].get<double>(), 20.0) << "row " << row << c;
    // The tone has to cover clearly more than the silence. The gap between 20 and 60 keeps a
    // half-drawn or evenly filled row from passing for either.
    for (int row = 4; row < 8; ++row)
      EXPECT_GT(c["ink"][row].get<double>(), 60.0) << "row " << row << c;
    EXPECT_TRUE(c.value("playlist", false)) << c;
    // c.mp3 is the last of the three tracks, so the next button has to lead round to a.mp3.
    EXPECT_TRUE(c.value("wrapped", false)) << c;
    // The same wrap in the other direction: from a.mp3, the first track, back to c.mp3.
    EXPECT_TRUE(c.value("back", false)) << c;
    // Shows that the page asked the back end for this very path and got its answer; the content of
    // the peaks is not looked at.
    EXPECT_TRUE(c.value("longPeaks", false)) << c;
  });
  // Captures by reference because, beyond the script's result, it looks at the source files and
  // the cache folder on disk.
  test::expect_case(r, "SwitchingFilesCancelsTheConversion", [&](const json& c) {
    // Without a progress event the switch would have come before the conversion got going, and the
    // cancel count below would say little.
    EXPECT_TRUE(c.value("sawProgress", false)) << c;
    EXPECT_TRUE(c.value("plays", false)) << c;
    // The difference to the count at the case's beginning, since all cases share one call log.
    // Exactly one: the switch cancels the running conversion, and the clip opened after it, which
    // plays as it is, adds none.
    EXPECT_EQ(c.value("cancels", -1), 1) << c;
    // Copies of the files this case opened, whole or partial (a later case's file may get one
    // of its own on a busy machine).
    std::vector<std::string> keys;
    // The list elements are JSON values; each is converted to a string as the loop variable is
    // made.
    for (const std::string path : {files["switching"]["longWmv"], files["switching"]["other"]}) {
      // The key depends on path, size and modification time, so it is computed from the files just
      // as the application met them. A file rewritten in between would give another key, and its
      // copy would not be recognised.
      keys.push_back(
          media::playable_cache_key(path, fs::file_size(path), media::modified_millis(path)));
    }
    std::vector<std::string> copies;
    // Walks the subfolders as well, so the check doesn't depend on how deep the copies lie.
    for (const auto& e : fs::recursive_directory_iterator(dir / "cache")) {
      const std::string name = e.path().filename().string();
      // A copy counts if "playable" is in its path and its name begins with one of the keys.
      // Comparing the beginning, not the whole name, also catches partial files with something
      // added after the key.
      if (e.is_regular_file() && e.path().string().find("playable") != std::string::npos &&
          std::any_of(keys.begin(), keys.end(), [&](auto& k) { return name.starts_with(k); })) {
        copies.push_back(e.path().string());
      }
    }
    // Compared with an empty list instead of asking for empty(), so that a failure prints the
    // paths left behind.
    EXPECT_EQ(copies, std::vector<std::string>{});
  });
  test::expect_case(r, "TheTransportDrawsSpeedAndResetsTheSeekBar", [](const json& c) {
    // The video is paused at its end and the pixel at its centre is blue: blue above 200, red
    // below 60. This fixes the starting point, so that red afterwards can only come from the seek.
    EXPECT_TRUE(c.value("endShown", false)) << c;
    EXPECT_TRUE(c.value("seekedAfterEnd", false)) << c;
    // The position alone isn't enough: after a seek while paused the new frame must also be on the
    // screen, so the pixel is taken from a snapshot of the window.
    EXPECT_TRUE(c.value("frameAfterEnd", false)) << c;
    // 80 % of the 14 s clip is 11.2 s. The seek bar counts in thousandths, so it stands at "800",
    // and its coloured part at "80%".
    EXPECT_TRUE(c.value("at80", false)) << c;
    // Both halves are needed: the button is marked as active and the video really runs at double
    // speed.
    EXPECT_TRUE(c.value("speedActive", false)) << c;
    // Compares the computed text, background and border colours before and after the click, so a
    // class without any visible style doesn't pass.
    EXPECT_TRUE(c.value("speedDrawn", false)) << c;
    // The page shows a status and has let go of the clip. Waiting for both keeps the next check
    // from reading the seek bar while the old video still stands.
    EXPECT_TRUE(c.value("failed", false)) << c;
    // Holds the slider's value, its coloured part and the time text, which must all have left 80
    // %. If the wait for "0" fails, the script returns that result in place of the list and the
    // comparison fails with it.
    EXPECT_EQ(c["seekReset"], json({"0", "0%", "0:00"})) << c;
  });
  // Each way starts the video, waits until it has moved on by more than 0.3 s, presses again and
  // looks 500 ms later, which leaves time for a late rejection of the start's promise to show its
  // message.
  test::expect_case(r, "PausingAfterAStartIsNoFailure", [](const json& c) {
    EXPECT_TRUE(c.value("plays", false)) << c;
    EXPECT_EQ(c["paused"], json({{"Space", true}, {"button", true}})) << c;
    // The script keeps a status only if it is the message for a failed start and turns others into
    // an empty text, so unrelated messages don't disturb this check.
    EXPECT_EQ(c["messages"], json({{"Space", ""}, {"button", ""}})) << c;
  });
  // True means that the row's own expectation was met, not that nothing happened: after Escape the
  // settings radio row and the two body rows expect the overlay to be closed, while the slider and
  // check box rows expect the page unchanged. The rows build on each other: the transparency row
  // first closes the conversion overlay its predecessor left open, and the last row closes the
  // transparency overlay.
  test::expect_case(r, "PageKeysLeaveFocusedInputsAlone", [](const json& c) {
    for (const char* row :
         {"settings radio, Escape", "settings body, Escape", "volume slider, Space",
          "volume slider, M", "goal check box, Space", "conversion quality slider, Escape",
          "transparency tolerance slider, Escape", "tool body, Escape"}) {
      // The names are the keys the script files its results under, so a row renamed on one side
      // fails here.
      EXPECT_TRUE(c["rows"].value(row, false)) << row << " " << c;
    }
  });
  // These rows use real pointer and key presses sent through the application, unlike the case
  // above, whose key events are dispatched by the script. So the web view's own handling of focus
  // takes part here.
  test::expect_case(r, "PageKeysWorkAfterThePointerPressesAControl", [](const json& c) {
    for (const char* row :
         {"seek bar, Space", "seek bar, Right", "volume slider, M", "settings choice, Escape"}) {
      // Compares the whole object: the focus has left the control and the key then did its work.
      // For the right arrow the script starts at 2 s and asks for at least 11 s, which a 10 s jump
      // to 12 s reaches without running into the end at 14 s. An absent row becomes null and
      // matches nothing.
      EXPECT_EQ(c["rows"].value(row, json()), json({{"focused", false}, {"worked", true}}))
          << row << " " << c;
    }
    // The counterpart, with focus set on the choice and no pointer involved: it keeps the focus,
    // and Space selects it instead of playing the video.
    EXPECT_EQ(c["tabbed"], json({{"focused", true}, {"changed", true}})) << c;
  });
  test::expect_case(r, "EveryToolbarKeyRunsItsOwnAction", [](const json& c) {
    // In the order of the page's shortcut rows, because the script deals out its keys by position:
    // play gets 1, back-3 gets 2, and reverse, the 24th, gets f. There are 35 actions and 35
    // characters in the script's key string, so a new action needs an entry here, a row in the
    // script and one more character.
    const std::vector<std::string> ids = {
        "play",        "back-3",      "back-5",    "back-10",    "back-30",    "back-60",
        "back-180",    "back-300",    "forward-5", "forward-10", "forward-30", "forward-60",
        "forward-180", "forward-300", "speed-05",  "speed-067",  "speed-075",  "speed-08",
        "speed-12",    "speed-15",    "speed-2",   "speed-3",    "speed-4",    "reverse",
        "marker",      "memo",        "loop-all",  "loop-ab",    "trim",       "screenshot",
        "prev-track",  "next-track",  "shuffle",   "fullscreen", "transcript"};
    // An action is listed if its toolbar button's title ends with its new key, such as "(1)" for
    // play. Comparing the whole list also catches an action that was added, dropped or moved.
    EXPECT_EQ(c["assigned"], json(ids)) << c;
    // The jumps start at 7 s and are held inside the clip: back-3 must land at 4 s, back-10 at 0
    // and forward-10 at the end, each within 0.3 s. The result is printed with the time each
    // action took, which helps to tell a slow step from one that never came.
    for (const auto& id : ids) EXPECT_TRUE(c["ran"].value(id, false)) << id << " " << c;
  });
  // There is nothing in the result to compare: what this case stored shows its effect in the
  // second run below.
  test::expect_case(r, "StoresTwoUserKeysForTheRestart", [](const json&) {});

  // A second start of the application in the same test folder, because the stored keys are read at
  // start-up. The file list is passed again, as the new page knows nothing of the first one's
  // constants.
  r = run(with_files +
          test::cases_in_one_launch({{"TransportKeysAndAUserKeyOverABuiltInOne", kTransportKeys}}));
  test::expect_case(r, "TransportKeysAndAUserKeyOverABuiltInOne", [](const json& c) {
    // Each row holds the key shown and whether it is marked as built in. F went to back-5 by the
    // user's choice, so fullscreen, whose built-in key it was, shows the text for "not set", as
    // does back-3, which has no key. The latter also shows that the keys dealt out by the toolbar
    // case were replaced.
    EXPECT_EQ(c["rows"], json::parse(R"({"play": ["Space", true], "back-10": ["←", true],
        "back-5": ["F", false], "fullscreen": ["未設定", false], "trim": ["T", true],
        "back-3": ["未設定", false]})"))
        << c;
    EXPECT_TRUE(c.value("plays", false)) << c;
    // The A key was pressed at 2 s and again at 6 s, which sets the two ends of the loop.
    EXPECT_TRUE(c.value("loopActive", false)) << c;
    // The message names both ends, so it also shows that each press took the position after the
    // finished seek.
    EXPECT_EQ(c.value("loopStatus", ""), "一部ループを開始（0:02 〜 0:06）") << c;
    // X is stored for speed-15, so the first press sets 1.5 and the second, on the speed already
    // active, returns to 1.
    EXPECT_DOUBLE_EQ(c.value("rateAfterX", 0.0), 1.5) << c;
    EXPECT_DOUBLE_EQ(c.value("rateAfterSecondX", 0.0), 1.0) << c;
    // From 12 s the user's F goes back 5 s to 7 s. The video is paused, so the position doesn't
    // run on between the key and the reading.
    EXPECT_NEAR(c.value("timeAfterF", 0.0), 7.0, 0.2) << c;
    // The other half of the same rule: the built-in meaning of F must not run as well. The default
    // is true so that an absent value fails.
    EXPECT_FALSE(c.value("fullscreen", true)) << c;
    // The left arrow's built-in 10 s step from 7 s would give -3 s and is held at 0. It isn't held
    // at the loop's start of 2 s either.
    EXPECT_NEAR(c.value("timeAfterLeft", -1.0), 0.0, 0.2) << c;
    // The third press of A, with both ends set, takes the loop away again.
    EXPECT_TRUE(c.value("loopCleared", false)) << c;
  });
}

}  // namespace
