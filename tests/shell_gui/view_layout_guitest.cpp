// Every view of the app as drawn, at its window's default and minimum size, in Japanese and in
// English: the layout check (tests/support/layout_check.js) finds nothing that overflows the
// window or scrolls sideways, no cut or broken control label and no overlapping controls. With
// MIRAVANE_TOUR_DIR set (tools/screenshot-tour), each stop also writes its picture there,
// named view-size-language.png. The check itself is tried on a fixture page first.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "shell_gui/main_window_launch.h"
#include "support/http_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// Reads the JavaScript check from the source tree at run time, so an edit to it takes effect
// without a rebuild, but the tests need that tree to be there. The text is pasted into a larger
// script as it stands and has to define layoutOffenders(), which both the look and the fixture
// pages call by that name.
std::string layout_check() {
  return test::read_file(fs::path(MIRAVANE_SOURCE_DIR) / "tests" / "support" / "layout_check.js");
}

// Runs in the view that is looked at: waits for the new size to hold and the page to settle,
// then checks it and, on a tour, photographs it; and reads an icon's pixels.
constexpr const char* kLook = R"JS(
  // `from` is the size before the resize: a window that stops short of the size asked for (a
  // view's own minimum) has resized once it left that size.
  const settle = async (w, h, from = null) => {
    const resized = () => (innerWidth === w && innerHeight === h) ||
      (from !== null && (innerWidth !== from[0] || innerHeight !== from[1]));
    for (let i = 0; i < 400 && !resized(); i++) await new Promise((r) => setTimeout(r, 25));
    let last = "", same = 0;
    for (let i = 0; i < 200 && same < 8; i++) {
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 25)));
      const now = innerWidth + "x" + innerHeight + ":" + document.body.scrollHeight;
      same = now === last ? same + 1 : 0;
      last = now;
    }
  };
  const look = async (w, h, picture, from = null) => {
    await settle(w, h, from);
    if (picture) await window.__MIRAVANE__.invoke("test.save_snapshot", {path: picture});
    return {width: innerWidth, height: innerHeight, offenders: layoutOffenders()};
  };
  // An icon button as drawn, against the same button holding a character no font has (drawn as
  // an empty box): how many colours it shows, and whether it differs from the box.
  const drawnIcon = async (button) => {
    const r = button.getBoundingClientRect();
    const points = [];
    for (let y = Math.ceil(r.top) + 3; y < r.bottom - 3; y++) {
      for (let x = Math.ceil(r.left) + 3; x < r.right - 3; x++) points.push([x, y]);
    }
    const shot = async () => {
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 150)));
      return await window.__MIRAVANE__.invoke("test.snapshot_pixels", {points});
    };
    const drawn = await shot();
    const kept = [...button.childNodes];
    button.replaceChildren("\uE000");
    const box = await shot();
    button.replaceChildren(...kept);
    return {colours: new Set(drawn).size, differsFromEmptyBox: drawn.join() !== box.join()};
  };
)JS";

// The stops every walk shares, after the shared waits: a view is looked at once per size
// (resized, settled), checked and, on a tour, photographed. `CHECK` and `LOOK` carry the check and
// the look to other views.
constexpr const char* kStops = R"JS(
  const waitFor = waits({ms: 20000, every: 25, tolerant: true});
  const out = {ok: true, stops: [], unreached: []};
  const reached = (view, ok) => { if (!ok) out.unreached.push(view); return ok; };
  const inView = (label, body) => s.invoke("test.run_in_view", {label, script: body});
  const SIZES = {
    main: [["default", 1280, 860], ["minimum", 760, 480]],
    "live-translate": [["default", 500, 680], ["minimum", 360, 260]],
    "live-subtitle": [["default", 960, 180], ["minimum", 320, 90]],
    "youtube-study": [["default", 1400, 860], ["minimum", 900, 520]],
  };
  // Looks at `view` in web view `label` of window `win` at each size; `each` (main window only)
  // runs after each look with the size's name.
  const visit = async (view, win = "main", label = win, each = async () => {}) => {
    for (const [size, w, h] of SIZES[win]) {
      const from = label === "main" ? [innerWidth, innerHeight] : await inView(label, "return [innerWidth, innerHeight];");
      await s.invoke("window.set_size", {label: win, width: w, height: h, logical: true});
      const picture = TOUR ? `${TOUR}/${view}-${size}-${LANG}.png` : null;
      const seen = label === "main" ? await look(w, h, picture, from) :
        await inView(label, CHECK + LOOK + `return await look(${w}, ${h}, ${JSON.stringify(picture)}, ${JSON.stringify(from)});`);
      out.stops.push({view, size, ...seen});
      await each(size);
    }
    await s.invoke("window.set_size", {label: win, width: SIZES[win][0][1], height: SIZES[win][0][2], logical: true});
  };
)JS";

// The main window: the file browser's views, its dialogs, then a video, an audio file and an
// image with their panels and dialogs.
constexpr const char* kMainWindowWalk = R"JS(
  const $ = (q) => document.querySelector(q);
  const $$ = (q) => Array.from(document.querySelectorAll(q));
  const shown = (q) => $(q) !== null && !$(q).hidden && $(q).getClientRects().length > 0;
  const key = (k) => window.dispatchEvent(new KeyboardEvent("keydown", {key: k, bubbles: true, cancelable: true}));
  const item = (name) => $$("#file-browser-list .file-browser-item").find((i) => i.querySelector(".file-browser-name").textContent === name);
  const type = (el, text) => { el.value = text; el.dispatchEvent(new Event("input", {bubbles: true})); };
  await waitFor(() => document.documentElement.hasAttribute("data-started"), {ms: 60000});
  const page = await import($("script[type=module]").getAttribute("src"));
  const { hooks, engineSetup } = page;

  // The file browser: a long folder in every view, a search, an empty folder in large icons.
  await waitFor(() => item("Lessons") !== undefined);
  item("Lessons").click();
  if (reached("files", await waitFor(() => $("#file-browser-path").textContent.endsWith("/Lessons") && item("episode 120 - a conversation about the weather, the weekend and plans.mp4") !== undefined))) {
    for (const view of ["list", "tiles", "icons", "large-icons"]) {
      $("#file-browser-view-" + view).click();
      await visit("files-" + view);
    }
    $("#file-browser-view-list").click();
    type($("#file-browser-search"), "weekend");
    await visit("files-search");
    type($("#file-browser-search"), "");
    $("#file-browser-up").click();
    await waitFor(() => item("Empty") !== undefined);
    item("Empty").click();
    $("#file-browser-view-large-icons").click();
    if (reached("files-empty", await waitFor(() => $("#file-browser-path").textContent.endsWith("/Empty")))) await visit("files-empty-large-icons");
    $("#file-browser-view-list").click();
    $("#file-browser-up").click();
    // The delete dialog asking for a link, which says only the link goes.
    const link = "Lessons kept for the weekend review";
    if (reached("files-delete-link", await waitFor(() => item(link) !== undefined))) {
      const b = item(link).getBoundingClientRect();
      item(link).dispatchEvent(new MouseEvent("contextmenu", {bubbles: true, cancelable: true, clientX: b.left + 4, clientY: b.bottom - 4, button: 2}));
      $("#fs-context-delete").click();
      if (reached("files-delete-dialog", await waitFor(() => shown("#fs-delete-overlay")))) await visit("files-delete-link");
      $("#fs-delete-cancel").click();
      await waitFor(() => !shown("#fs-delete-overlay"));
    }
  }

  // Settings, and the translation engine's set-up (no engine is installed here).
  $("#settings-button").click();
  if (reached("settings", await waitFor(() => shown("#settings-dialog")))) await visit("settings");
  $("#settings-close").click();
  const engine = engineSetup.ensureEngineReady(null);
  if (reached("engine-setup", await waitFor(() => shown(".es-dialog")))) {
    await visit("engine-setup");
    // A chosen folder whose engine record doesn't serve: the dialog names the folder and why.
    const broken = MEDIA + "/old engine";
    await s.invoke("test.answer_open_dialog", {path: broken});
    $(".es-actions .es-button:nth-child(1)").click();
    if (reached("engine-setup-refused", await waitFor(() => $(".es-status").textContent.includes(broken)))) await visit("engine-setup-refused");
  }
  $(".es-actions .es-button:nth-child(3)").click();
  await engine;

  // A video with its sentences: the view, the sentence panel with dictation, the transcription
  // dialog.
  await s.emit("open-files", [MEDIA + "/talk.webm"]);
  const v = $("#video");
  if (reached("video", await waitFor(() => v.readyState >= 2 && !$("#transcript-button").disabled && !document.body.classList.contains("is-audio-only")))) {
    // The transport's states as drawn: play and pause, mute, the large toggle's circle on focus,
    // the volume slider's filled part.
    await visit("video", "main", "main", async (size) => {
      if (size !== "default") return;
      const pixels = async (el, points) => {
        await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 200)));
        const r = el.getBoundingClientRect();
        return (await s.invoke("test.snapshot_pixels", {points: points(r)})).join();
      };
      const inside = (r) => { const p = []; for (let y = r.top + 8; y < r.bottom - 8; y++) for (let x = r.left + 8; x < r.right - 8; x++) p.push([x, y]); return p; };
      const states = {};
      const play = $("#play-button");
      v.pause();
      const paused = await pixels(play, inside);
      await v.play().catch(() => {});
      await waitFor(() => play.classList.contains("is-playing"));
      states.playDrawsPause = (await pixels(play, inside)) !== paused;
      const mute = $("#mute-button");
      const loud = await pixels(mute, inside);
      mute.click();
      await waitFor(() => mute.classList.contains("is-muted"));
      states.muteDrawn = (await pixels(mute, inside)) !== loud;
      mute.click();
      v.pause();
      const toggle = $("#stage-toggle");
      const circle = (r) => { const cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2; return [[cx - 30, cy], [cx + 30, cy], [cx, cy - 30], [cx - 50, cy], [cx + 50, cy]]; };
      // The picture without the toggle, whether or not the pointer happens to rest over it, once
      // the paused video's frame holds still (a busy machine draws the pause's frame late).
      toggle.style.visibility = "hidden";
      let shot = await pixels(toggle, circle);
      for (let i = 0, last = ""; i < 20 && shot !== last; i++) [last, shot] = [shot, await pixels(toggle, circle)];
      const plain = shot.split(",");
      toggle.style.visibility = "";
      toggle.focus();
      const focused = (await pixels(toggle, circle)).split(",");
      toggle.blur();
      // Inside the 84 px circle the picture darkens; 50 px from the centre it does not.
      states.toggleCircle = [0, 1, 2].every((i) => focused[i] !== plain[i]) && focused[3] === plain[3] && focused[4] === plain[4];
      const volume = $("#volume");
      volume.value = "50";
      volume.dispatchEvent(new Event("input", {bubbles: true}));
      const ends = await pixels(volume, (r) => [[r.left + r.width * 0.2, (r.top + r.bottom) / 2], [r.left + r.width * 0.8, (r.top + r.bottom) / 2]]);
      const [filled, empty] = ends.split(",");
      states.volumeFilled = filled !== empty;
      volume.value = "100";
      volume.dispatchEvent(new Event("input", {bubbles: true}));
      out.states = states;
    });
    const theme = (value) => $(`input[name="app-theme"][value="${value}"]`).click();
    theme("light");
    await visit("video-light-theme");
    theme("dark");
    $("#transcript-button").click();
    if (reached("video-sentences", await waitFor(() => shown("#video-study-panel") && $$("#audio-transcript-list .audio-transcript-row").length > 0))) {
      $("#sentence-hide-en").click();
      if (shown("#dictation-guide")) await visit("video-dictation-guide");
      if (shown("#dictation-guide")) $("#dictation-guide-ok").click();
      // The panel's buttons at each size: on how many rows they stand, whether each is on top
      // at its middle, and whether each is named (in words, or by its label and tooltip where
      // only its arrow shows).
      out.studyHead = {};
      await visit("video-dictation", "main", "main", async (size) => {
        const buttons = $$("#video-study-head button").filter((b) => b.getClientRects().length > 0);
        const middles = buttons.map((b) => { const r = b.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; });
        let rows = 0, last = -Infinity;
        for (const y of middles.map(([, y]) => y).sort((a, b) => a - b)) if (y > last + 10) [rows, last] = [rows + 1, y];
        const named = (b) => /\p{L}/u.test(b.innerText) || (b.title !== "" && (b.getAttribute("aria-label") ?? "") !== "");
        out.studyHead[size] = {
          rows,
          onTop: buttons.every((b, k) => b.contains(document.elementFromPoint(...middles[k]))),
          named: buttons.every(named),
          stepWords: ["#sentence-prev", "#sentence-next"].map((q) => $(q).innerText.length > 1),
        };
      });
      $("#audio-transcript-list .audio-transcript-dictation").click();
      if (reached("video-dictation-answer", await waitFor(() => shown(".dictation-panel")))) {
        // In sight at each size, as after the learner opened it there.
        const reveal = () => $(".dictation-panel").scrollIntoView({block: "nearest"});
        window.addEventListener("resize", reveal);
        await visit("video-dictation-answer");
        window.removeEventListener("resize", reveal);
      }
      $("#sentence-hide-en").click();
      // A correction refused in the panel: what was typed, why, and the editor's buttons.
      hooks.openSentenceEditor(1);
      const typed = $(".sentence-editor-input");
      if (reached("video-sentence-refused", typed !== null)) {
        typed.value += " <i>";
        typed.dispatchEvent(new KeyboardEvent("keydown", {key: "Enter", bubbles: true, cancelable: true}));
        // In sight at each size, as after a refusal made there.
        const reveal = () => $(".sentence-editor")?.scrollIntoView({block: "nearest"});
        window.addEventListener("resize", reveal);
        if (reached("video-sentence-refused", await waitFor(() => shown(".sentence-editor-note")))) await visit("video-sentence-refused");
        window.removeEventListener("resize", reveal);
        typed.dispatchEvent(new KeyboardEvent("keydown", {key: "Escape", bubbles: true, cancelable: true}));
      }
      // A text file opened after the video with its panel: the editor shows whole.
      await s.emit("open-files", [MEDIA + "/notes.txt"]);
      if (reached("text", await waitFor(() => shown("#text-stage-body")))) await visit("text");
      await s.emit("open-files", [MEDIA + "/talk.webm"]);
      await waitFor(() => v.readyState >= 2 && !$("#transcript-button").disabled && shown("#video-study-panel"));
      $("#transcript-button").click();
    }
    hooks.openTranscriptDialog();
    if (reached("transcription", await waitFor(() => shown("#transcript-overlay")))) await visit("transcription");
    $("#transcript-cancel").click();
    await waitFor(() => !shown("#transcript-overlay"));
  }

  // An audio file after another (two history entries), with each side panel. The first one's
  // subtitle files are not UTF-8: the panel says how each was read.
  await s.emit("open-files", [MEDIA + "/conversation at the station.mp3"]);
  if (reached("audio-subtitle-notes", await waitFor(() => shown("#audio-stage") && shown("#transcript-panel-note") && $("#transcript-panel-note").textContent.includes("\n")))) {
    await visit("audio-subtitle-notes");
  }
  await s.emit("open-files", [MEDIA + "/lecture.mp3"]);
  if (reached("audio", await waitFor(() => shown("#audio-stage") && $("#filename").textContent.includes("lecture") && $$("#audio-transcript-list .audio-transcript-row").length > 0))) {
    page.toggleWordBlank(1, [2]);
    await visit("audio-list");
    // The study record menu with its last help open: in the window at each size, and its last
    // control, scrolled to inside the menu, is there to click.
    $("#audio-calendar-button").click();
    $$(".audio-calendar-help").at(-1).click();
    if (reached("audio-study-log-menu", await waitFor(() => shown("#study-send-slack-help")))) {
      out.menuEnd = {};
      await visit("audio-study-log-menu", "main", "main", async (size) => {
        const menu = $("#audio-calendar-menu");
        const link = menu.querySelector("#study-send-slack-help [data-open-integrations]");
        menu.scrollTop = menu.scrollHeight;
        await new Promise((r) => requestAnimationFrame(r));
        const r = link.getBoundingClientRect();
        out.menuEnd[size] = document.elementFromPoint(r.left + 4, (r.top + r.bottom) / 2) === link;
      });
    }
    key("Escape");
    const mic = $$("#audio-transcript-list .audio-transcript-tools button").pop();
    hooks.openScoreCard(1, mic);
    if (reached("audio-shadowing", await waitFor(() => shown(".study-card")))) await visit("audio-shadowing");
    page.closeScoreCard();
    $("#audio-history-button").click();
    if (reached("audio-history", await waitFor(() => $$("#audio-history-list .audio-history-item").length >= 2))) await visit("audio-history");
    $("#audio-review-button").click();
    if (reached("audio-review", await waitFor(() => shown("#audio-review-panel")))) await visit("audio-review");
    out.reviewBadgeGap = $("#audio-review-count").getBoundingClientRect().left -
      (() => { const r = document.createRange(); r.selectNodeContents($("#audio-review-button").firstChild); return r.getBoundingClientRect().right; })();
    $("#audio-goal-button").click();
    if (reached("audio-goal", await waitFor(() => shown("#audio-goal-panel")))) {
      // At each size every part of the goal panel can be brought into view and used: the picker,
      // the reminder time, the notification switch, the rules.
      const seenAt = (el) => {
        el.scrollIntoView({block: "nearest"});
        const r = el.getBoundingClientRect();
        return r.width > 0 && onTop(el, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
      };
      const onTop = (el, x, y) => { const hit = document.elementFromPoint(x, y); return hit !== null && (hit === el || el.contains(hit)); };
      const stored = (name) => localStorage.getItem(`videoplayer.studyGoal${name}.v1`);
      out.goal = {};
      await visit("audio-goal", "main", "main", async (size) => {
        const [minutes, time] = size === "default" ? ["30", "21:00"] : ["45", "07:30"];
        const use = {};
        use.picker = seenAt($("#study-goal-picker-button"));
        $("#study-goal-picker-button").click();
        await waitFor(() => shown("#study-goal-picker-list"));
        $("#study-goal-option-" + minutes).click();
        use.goal = stored("Minutes");
        use.time = seenAt($("#study-goal-time"));
        $("#study-goal-time").value = time;
        $("#study-goal-time").dispatchEvent(new Event("change", {bubbles: true}));
        use.reminder = stored("Time");
        use.notify = seenAt($("#study-goal-notify")) && !$("#study-goal-notify").disabled;
        $("#study-goal-notify").click();
        use.notifyStored = stored("Notify");
        $("#study-goal-notify").click();
        use.rules = $$("#study-goal-rules-list li").length === 6 && seenAt($("#study-goal-rules-list li:last-child"));
        out.goal[size] = use;
      });
    }
    $("#audio-list-button").click();
  }

  // An image in a folder of images, with its crop, rotate, transparency, resize and conversion
  // dialogs.
  await s.emit("open-files", [MEDIA + "/pictures/photo 01.jpg"]);
  if (reached("image", await waitFor(() => shown("#image-stage") && $("#image-view").naturalWidth > 0 && $$("#image-playlist-list button, #image-playlist-list [role=button], #image-playlist-list .image-playlist-item").length > 1))) {
    await visit("image", "main", "main", async (size) => {
      if (size === "default") out.cropIcon = await drawnIcon($("#image-crop-button"));
    });
    // A tool's bar stands beside the folder's strip, and a slider's label keeps apart from it.
    const spaced = (tool) => async (size) => {
      const bar = $(`${tool} .image-crop-toolbar`).getBoundingClientRect();
      const gaps = $$(`${tool} .image-crop-toolbar label`).map((label) =>
        label.querySelector("input").getBoundingClientRect().left - label.firstElementChild.getBoundingClientRect().right);
      out.bars[`${tool} ${size}`] = bar.left >= $("#image-sidebar").getBoundingClientRect().right && gaps.every((gap) => gap >= 4);
    };
    out.bars = {};
    for (const tool of ["crop", "rotate", "transparent", "resize", "convert"]) {
      const overlay = `#image-${tool}-overlay`;
      $(`#image-${tool}-button`).click();
      if (reached("image-" + tool, await waitFor(() => shown(overlay)))) await visit("image-" + tool, "main", "main", $(`${overlay} .image-crop-toolbar`) ? spaced(overlay) : undefined);
      key("Escape");
      await waitFor(() => !shown(overlay));
    }
  }
  return out;
)JS";

// The other windows: live translation with a history and its settings, the subtitle window
// with a line, and the YouTube study window's panel with captions.
constexpr const char* kOtherWindowsWalk = R"JS(
  await waitFor(() => document.documentElement.hasAttribute("data-started"), {ms: 60000});
  const now = Date.now();
  localStorage.setItem("videoplayer.liveTranslate.history.v1", JSON.stringify([
    {id: 1, origin: "youtube", en: "Good morning, everyone, and welcome back to the channel.", ja: "皆さん、おはようございます。チャンネルへようこそ。", done: true, at: now - 9000, endAt: now - 8000},
    {id: 2, origin: "audio", en: "Today we are going to talk about how to order coffee.", ja: "今日はコーヒーの注文のしかたについて話します。", done: true, at: now - 6000, endAt: now - 5000},
    {id: 3, origin: "audio", en: "Let's get started.", ja: "", done: false, at: now - 2000, endAt: now - 1000}]));
  await s.invoke("open_live_translate_window");
  if (reached("live-translate", (await inView("live-translate", "return document.readyState;")) === "complete")) {
    await visit("live-translate", "live-translate");
    out.pinIcon = await inView("live-translate", LOOK + `await settle(500, 680);
      return await drawnIcon(document.getElementById("lt-pin"));`);
    await inView("live-translate", `document.getElementById("lt-settings-button").click(); return null;`);
    await visit("live-translate-settings", "live-translate");
    await inView("live-translate", `document.getElementById("lt-subtitle").click(); return null;`);
  }
  if (reached("live-subtitle", await waitFor(async () => (await inView("live-subtitle", "return document.readyState;")) === "complete"))) {
    await s.emit("live-translate://segment", {id: 7, origin: "audio", source: "This is what the speaker just said.", translation: "これは話し手がいま言ったことです。", isFinal: true});
    await s.emit("live-translate://segment", {id: 8, origin: "audio", source: "And this line is still coming in.", translation: "そしてこの行はまだ届いています", isFinal: false});
    await visit("live-subtitle", "live-subtitle");
  }

  await s.invoke("open_youtube_study_window", {url: null});
  const panel = (body) => inView("youtube-study-panel", body);
  if (reached("youtube-study", (await panel("return document.readyState;")) === "complete")) {
    const cues = [
      "Hello and welcome to this video about learning English with real conversations.",
      "Today we will practise a short dialogue.", "Ready?", "Let's begin with the first line.",
    ].map((text, i) => ({start: i * 3, end: i * 3 + 3, text}));
    await s.emitTo("youtube-study-panel", "youtube-study://event", {type: "video", videoId: "vid1", title: "A conversation in a café with subtitles"});
    await s.emitTo("youtube-study-panel", "youtube-study://event", {type: "cues", videoId: "vid1", lang: "en", cues});
    await waitFor(async () => (await panel(`return document.querySelectorAll("#ys-list .ys-row").length;`)) === 4);
    await visit("youtube-study", "youtube-study", "youtube-study-panel");
  }
  return out;
)JS";

// The check on two fixture pages built in place of the app's page: one holds one offender of
// each kind (a Japanese label broken inside a word too), the other only what is fine: an
// ellipsis with the whole text as title, a label wrapping between words, running text, a list
// that scrolls down, controls under a dialog, a menu or inside a label, what is hidden or clipped.
constexpr const char* kFixturePages = R"JS(
  const page = (build) => {
    document.body.replaceChildren();
    const root = document.createElement("div");
    Object.assign(root.style, {position: "fixed", inset: "0", background: "#222", font: "14px sans-serif"});
    document.body.append(root);
    const add = (tag, props, style, parent = root) => {
      const el = document.createElement(tag);
      Object.assign(el, props);
      Object.assign(el.style, {position: "absolute", margin: "0", padding: "2px", border: "0", whiteSpace: "normal",
                               overflowWrap: "normal", wordBreak: "normal", minWidth: "0", ...style});
      parent.append(el);
      return el;
    };
    build(add);
    return layoutOffenders().map((o) => o.kind + ":" + o.id + (o.other ? "+" + o.other.id : "")).sort();
  };
  const out = {ok: true};
  out.offending = page((add) => {
    add("div", {id: "wide", textContent: "wide"}, {left: (innerWidth - 50) + "px", top: "10px", width: "200px"});
    const scroller = add("div", {id: "scroller"}, {left: "10px", top: "10px", width: "200px", height: "60px", overflowX: "auto"});
    add("div", {textContent: "long"}, {position: "static", width: "400px"}, scroller);
    add("button", {id: "cut", textContent: "A rather long label"}, {left: "10px", top: "100px", width: "60px", whiteSpace: "nowrap", overflow: "hidden"});
    add("input", {id: "placeholder", placeholder: "Search by file name"}, {left: "10px", top: "140px", width: "60px"});
    add("button", {id: "broken-en", textContent: "Internationalisation"}, {left: "10px", top: "180px", width: "60px", overflowWrap: "anywhere"});
    add("button", {id: "broken-ja", textContent: "ライブ配信同時翻訳"}, {left: "100px", top: "180px", width: "60px"});
    add("button", {id: "under", textContent: "Under"}, {left: "10px", top: "260px", width: "80px"});
    add("button", {id: "over", textContent: "Over"}, {left: "60px", top: "262px", width: "80px"});
    const strip = add("div", {}, {left: "300px", top: "10px", width: "100px", height: "40px", overflow: "hidden"});
    add("button", {id: "hidden-by-strip", textContent: "?"}, {left: "120px", top: "5px", width: "30px"}, strip);
  });
  out.clean = page((add) => {
    add("button", {id: "ellipsis", textContent: "A rather long label", title: "A rather long label"},
        {left: "10px", top: "10px", width: "60px", whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis"});
    add("button", {id: "two-lines", textContent: "Live stream translation"}, {left: "100px", top: "10px", width: "90px"});
    add("button", {id: "running-text", textContent: "文字起こしすると、ここに文の一覧が出ます。文をクリックすると、その文から再生できます。"},
        {left: "10px", top: "80px", width: "120px"});
    const list = add("div", {}, {left: "200px", top: "80px", width: "150px", height: "80px", overflowY: "auto"});
    for (let i = 0; i < 20; i++) add("button", {textContent: "Row " + i}, {position: "static", display: "block", width: "100%"}, list);
    add("button", {id: "below-1", textContent: "Below"}, {left: "10px", top: "300px", width: "80px"});
    add("button", {id: "below-2", textContent: "Below"}, {left: "40px", top: "300px", width: "80px"});
    add("div", {}, {left: "0", top: "280px", width: "200px", height: "80px", background: "#000"});
    add("button", {id: "under-menu", textContent: "Under a menu"}, {left: "250px", top: "200px", width: "120px"});
    const menu = add("div", {}, {left: "260px", top: "190px", width: "100px", background: "#333"});
    menu.setAttribute("role", "menu");
    add("button", {textContent: "Item"}, {position: "static", display: "block", width: "100%"}, menu);
    const label = add("label", {className: "pill"}, {left: "250px", top: "300px"});
    add("input", {type: "checkbox"}, {position: "static"}, label);
    label.append("Check");
    add("div", {textContent: "gone"}, {left: (innerWidth - 20) + "px", top: "10px", width: "200px", display: "none"});
    add("div", {textContent: "unseen"}, {left: (innerWidth - 20) + "px", top: "40px", width: "200px", visibility: "hidden"});
    const frame = add("div", {}, {left: "400px", top: "10px", width: "100px", height: "100px", overflow: "hidden"});
    add("div", {textContent: "picture"}, {left: "-50px", top: "-50px", width: "300px", height: "300px"}, frame);
  });
  return out;
)JS";

using LayoutCheck = test::MainWindowLaunch;

// Tries the check where the right answer is known, so that an empty result from the real views
// means something. Each fixture page replaces the body's children, and its offenders come back as
// sorted strings of the form kind:id, with +id added for the other control of an overlap. No
// language is passed, as the fixture brings its own Japanese and English labels.
TEST_F(LayoutCheck, FindsEachKindOfOffenderAndNothingOnACleanPage) {
  // The parts run in the order they are joined: `s` and the check, then the wait helpers, then the
  // pages that use them. The wait for data-started has to come before the pages, because building
  // a page empties document.body, and start-up code still at work could otherwise add to or look
  // for elements in it.
  json r = launch("const s = window.__MIRAVANE__;\n" + layout_check() + test::kWaits + R"JS(
    await waits({tries: 3000})(() => document.documentElement.hasAttribute("data-started"));
  )JS" + kFixturePages);
  // The list must stay in sorted order, since the page sorts its answers and the comparison goes
  // by position. The button "under" spans 10 to 90 px and "over" 60 to 140 px, so they share 30 px
  // and give one entry, not one for each button. "wide" starts 50 px from the right edge and is
  // 200 px wide, so about 150 px of it leave the window. "hidden-by-strip" starts at 120 px in a
  // strip that clips at 100 px, so nothing of it shows.
  EXPECT_EQ(r["offending"], json({"broken-word:broken-en", "broken-word:broken-ja", "cut:cut",
                                  "cut:placeholder", "overflow:hidden-by-strip", "overflow:wide",
                                  "overlap:under+over", "sideways:scroller"}))
      << r.dump(1);
  // Comparing with an empty array, not just testing for emptiness, makes a result without the
  // "clean" key fail, since that reads as null. The page holds near misses of the offenders above:
  // "below-1" (10 to 90 px) and "below-2" (40 to 120 px) overlap too, but a later 200 px wide
  // block covers both, and the 300 px picture clipped by its 100 px frame is no control.
  EXPECT_EQ(r["clean"], json::array()) << r.dump(1);
}

// The parameter is the interface language, "ja" or "en". A test prepares what its walk needs,
// walk() runs the steps inside the app and answers what they recorded, and expect_clean() judges
// the stops; further records in the same answer are checked by the test itself. launch() and dir
// are inherited.
class ViewLayoutTest : public test::MainWindowLaunch,
                       public testing::WithParamInterface<std::string> {
 protected:
  // The walk with its settings, in the interface language of this run; answers its stops.
  json walk(const char* steps, const std::vector<std::string>& launcher = {}) {
    // Null when the variable is not set. The script then gets TOUR = null, so no picture path is
    // made and look() skips the snapshot, while the layout check runs just the same.
    const char* tour = std::getenv("MIRAVANE_TOUR_DIR");
    // The folder has to stand before the first snapshot is written into it. One that already
    // exists is no error, so the tests and languages can share a folder; their pictures keep apart
    // because view, size and language are all in the name, as in files-list-minimum-ja.png.
    if (tour) fs::create_directories(tour);
    // The app is started with this folder as HOME below. The test of the other windows makes no
    // files beforehand, so it relies on this line; after make_main_window_files() the folder is
    // there already and nothing changes.
    fs::create_directories(home);
    // Read once and used twice below, as code for the main window and as a string for the other
    // views, so both run the same text.
    const std::string check = layout_check();
    // The order counts: kStops calls waits() as soon as it runs, so kWaits comes before it, and
    // the steps come last because they use everything above and return `out`. The check and the
    // look appear as code and again as the strings CHECK and LOOK, because another web view
    // doesn't see the main window's constants; visit() puts both strings in front of the script it
    // sends there. json(...).dump() quotes and escapes each value, so a path with quotes or
    // backslashes remains one valid JavaScript string.
    const std::string script =
        "const s = window.__MIRAVANE__;\n" + check + kLook + "const CHECK = " + json(check).dump() +
        ";\n" + "const LOOK = " + json(kLook).dump() + ";\n" +
        "const LANG = " + json(GetParam()).dump() + ";\n" +
        "const TOUR = " + (tour ? json(tour).dump() : "null") + ";\n" +
        "const MEDIA = " + json(media.string()).dump() + ";\n" + test::kWaits + kStops + steps;
    // A command prefix for env(1): "env" first, then NAME=VALUE entries, so the variables reach
    // the app but not the test process. HOME makes the file browser find the Desktop prepared
    // here. XDG_CONFIG_HOME is set too because, by the XDG rules, a value inherited from the
    // caller's environment would win over HOME/.config.
    std::vector<std::string> env = {"env", "HOME=" + home.string(),
                                    "XDG_CONFIG_HOME=" + (home / ".config").string()};
    // A caller's additions go after "env", so they must be NAME=VALUE entries too. They come after
    // HOME and XDG_CONFIG_HOME, and with env(1) the later of two entries for one name holds.
    env.insert(env.end(), launcher.begin(), launcher.end());
    // The answer is the `out` object the steps return: "stops" and "unreached" from every walk,
    // and whatever a walk adds, such as "goal", "bars" or "pinIcon". The language goes to the app
    // here and, as LANG, to the picture names; both come from the same parameter.
    return launch(script, {}, GetParam(), env, 840);
  }

  // One line per offender: its kind, the element and the control it overlaps.
  static std::string listing(const json& offenders) {
    // Describes one element for a failure message, for example <button>#under "Under". An absent
    // field counts as empty, and an empty id or class list is left out. A field that is there but
    // isn't a string would make value() throw.
    auto element = [](const json& e) {
      std::string text = "<" + e.value("tag", "") + ">";
      if (!e.value("id", "").empty()) text += "#" + e.value("id", "");
      if (!e.value("classes", "").empty()) text += " ." + e.value("classes", "");
      return text + " \"" + e.value("text", "") + "\"";
    };
    // An overlap comes out as: overlap: <button>#under "Under" / <button>#over "Over". An empty
    // list of offenders gives an empty string.
    std::string lines;
    for (const auto& o : offenders) {
      lines += "  " + o.value("kind", "") + ": " + element(o);
      // Only an offender that involves a second control has "other". The test for it is needed
      // because `o` is const, and reading an absent key of a const json object with [] is
      // undefined.
      if (o.contains("other")) lines += " / " + element(o["other"]);
      lines += "\n";
    }
    // Called in the message of a failed expectation only: gtest evaluates what is streamed after
    // EXPECT_TRUE when the check fails, so stops without offenders don't pay for it.
    return lines;
  }

  // Every stop the walk reached is free of offenders; every view it was to reach was reached.
  static void expect_clean(const json& r, const std::set<std::string>& views) {
    // A script that broke off has no stops, and the whole answer is printed to show what came
    // instead. `r` is const here, so going on to read an absent "stops" would be undefined. The
    // ASSERT leaves only this function; the calling test carries on with its own checks.
    ASSERT_TRUE(r.contains("stops")) << r.dump(1);
    // The walk doesn't stop at a view that fails to appear: reached() notes its name once the wait
    // has run out, and the steps that depend on it are skipped. Some names stand for a step on the
    // way and not for a view, such as "files-delete-dialog", which guards the stop
    // "files-delete-link".
    EXPECT_EQ(r["unreached"], json::array()) << r.dump(1);
    // A set, because visit() records a view once for each size: "settings" gives two stops but one
    // name here.
    std::set<std::string> seen;
    for (const auto& stop : r["stops"]) {
      seen.insert(stop.value("view", ""));
      // An EXPECT, so that one run reports every view that has offenders and not just the first.
      // The width and height in the message are what the window really had; they can differ from
      // the size asked for where a view's own minimum stops the resize sooner.
      EXPECT_TRUE(stop["offenders"].empty())
          << stop["view"].get<std::string>() << " at " << stop["size"].get<std::string>() << " ("
          << stop["width"] << " x " << stop["height"] << "):\n"
          << listing(stop["offenders"]);
    }
    // Works both ways: a view that was never visited fails, and so does one added to a walk
    // without being listed in its test. It is also what catches the dictation guide staying away,
    // since the walk visits "video-dictation-guide" only if the guide shows and notes nothing if
    // it doesn't.
    EXPECT_EQ(seen, views);
  }

  // The main window's walk: a long folder, a video, two audio files and a folder of pictures,
  // each with its sentences (the other windows' walk needs none of them).
  void make_main_window_files() {
    // The walk starts on the Desktop and finds its entries by their exact text, "Lessons", "Empty"
    // and the link's name, so a folder renamed here has to be renamed in kMainWindowWalk as well.
    const fs::path lessons = home / "Desktop" / "Lessons";
    // Makes the Desktop on the way. The folder must stay empty, because the walk looks at it to
    // see how large icons are drawn when there is nothing to list.
    fs::create_directories(home / "Desktop" / "Empty");
    // Creates Lessons along with a folder inside it, so that the long listing holds a folder with
    // a long name besides the files.
    fs::create_directories(lessons / "Older lessons kept for review");
    // The target is relative and is resolved from the link's own folder, so it leads to
    // Desktop/Lessons. The walk opens the delete dialog on this link, looks at it and cancels, so
    // neither the link nor the folder goes.
    fs::create_directory_symlink("Lessons",
                                 home / "Desktop" / "Lessons kept for the weekend review");
    // Three endings take turns, two long and one short, so that wrapped and unwrapped names stand
    // side by side. The walk takes the folder as loaded when it finds episode 120 with the weekend
    // ending, which holds because 120 % 3 is 0; changing the count or the order of the endings can
    // break that wait. The search for "weekend" finds the multiples of three, 53 of the 160 files.
    for (int i = 1; i <= 160; ++i) {
      const std::string topic = i % 3 == 0
                                    ? " - a conversation about the weather, the weekend and plans"
                                : i % 3 == 1 ? " - at the station"
                                             : " - ordering food in a busy restaurant downtown";
      // The files are empty, which is enough because the walk lists and searches them but never
      // opens one.
      dir.write("home/Desktop/Lessons/episode " + std::to_string(i) + topic + ".mp4", "");
    }
    // Also creates the media folder itself, which has to exist before the first file below is
    // encoded into it, as ffmpeg makes no folders for its output.
    fs::create_directories(media / "pictures");
    // A real picture track is needed, since the walk waits until the page is no longer marked as
    // audio only and then compares pixels drawn over the video. At 25 seconds the clip outlasts
    // the last sentence, which ends at 16. ASSERT_TRUE needs a function that returns void, so this
    // method can't hand back a result.
    ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=10:duration=25",
                                  "-f", "lavfi", "-i", "sine=frequency=330:duration=25", "-c:v",
                                  "libvpx", "-deadline", "realtime", "-b:v", "150k", "-c:a",
                                  "libvorbis", (media / "talk.webm").string()}));
    // Two files, because the walk waits for at least two entries in the history panel. They differ
    // in their subtitles: the one for "lecture" is UTF-8 and has four sentences, while the station
    // one has a single sentence in older encodings. Both last 20 seconds, longer than the last
    // sentence.
    for (const char* name : {"lecture.mp3", "conversation at the station.mp3"}) {
      ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "sine=frequency=220:duration=20", "-c:a",
                                    "libmp3lame", "-b:a", "64k", (media / name).string()}));
    }
    // photo 01.jpg .. photo 12.jpg, in one run.
    ASSERT_TRUE(
        test::make_media({"-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "12",
                          "-start_number", "1", (media / "pictures" / "photo %02d.jpg").string()}));
    // Opened while the video's sentence panel is still showing, to see that the text editor gets
    // its full place after it.
    dir.write("home/Desktop/media/notes.txt",
              "Words to look up after the lesson:\nplatform, express\n");
    // A subtitle file goes by the name of its media file: talk.srt holds the English and
    // talk.ja.srt the Japanese for talk.webm. Without them the walk would find no sentence rows,
    // and the stops that need the sentence panel would be missing.
    for (const char* base : {"talk", "lecture"}) {
      dir.write("home/Desktop/media/" + std::string(base) + ".srt", kEnglish);
      dir.write("home/Desktop/media/" + std::string(base) + ".ja.srt", kJapanese);
    }
    // "A café crème, please." in Windows-1252, its Japanese line in CP932.
    dir.write("home/Desktop/media/conversation at the station.srt",
              "1\r\n00:00:00,500 --> 00:00:04,000\r\nA caf\xE9 cr\xE8me, please.\r\n");
    // Neither file is valid UTF-8, and the walk counts the stop as reached only when the panel's
    // note has a line break in it, so a note of one line is not enough. Take care when editing the
    // bytes: a \x escape swallows every hex digit that follows, so cr\xE8me works only because "m"
    // is not one. Where a letter from a to f or a digit comes next, the literal has to be split.
    dir.write("home/Desktop/media/conversation at the station.ja.srt",
              "1\r\n00:00:00,500 --> 00:00:04,000\r\n\x83\x4A\x83\x74\x83\x46\x83\x4E\x83\x8C"
              "\x81\x5B\x83\x80\x82\xF0\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81\x42\r\n");
    // An engine folder whose record holds paths that lead nowhere from it.
    dir.write("home/Desktop/media/old engine/data/engine/installation.json",
              R"({"llama_server": "engine/bin/llama-server", "model_path": "engine/model.gguf",)"
              R"( "template_path": "engine/vuruz-translate.jinja"})");
  }

  // Four sentences that end at 16 seconds, inside both the 20 second audio and the 25 second
  // video. The walk asks for sentence 1 when it opens the editor, the score card and a word blank,
  // so the text can't shrink to nothing or to a single word. Long and very short lines are mixed
  // so that rows of different heights are drawn.
  static constexpr const char* kEnglish =
      "1\n00:00:00,500 --> 00:00:04,000\nHello, and welcome to today's lesson about everyday "
      "conversation at the station.\n\n2\n00:00:04,500 --> 00:00:08,000\nExcuse me, which "
      "platform does the express train leave from?\n\n3\n00:00:08,500 --> 00:00:12,000\nIt "
      "leaves from platform four in ten minutes.\n\n4\n00:00:12,500 --> 00:00:16,000\nThank "
      "you!\n";
  // The same four time ranges as the English text, sentence for sentence. Keep the two in step
  // when changing one, so that each Japanese line goes on standing for the English line of its
  // time.
  static constexpr const char* kJapanese =
      "1\n00:00:00,500 --> 00:00:04,000\nこんにちは。今日は駅での日常会話のレッスンです。\n\n2\n"
      "00:00:04,500 --> 00:00:08,000\nすみません、急行はどのホームから出ますか？\n\n3\n"
      "00:00:08,500 --> 00:00:12,000\n10分後に4番線から出ます。\n\n4\n00:00:12,500 --> "
      "00:00:16,000\nありがとう！\n";

  // Only a path; the folder is made later, by make_main_window_files() or walk(). It is built from
  // dir, which is ready because the base class is constructed before this member. The dir.write()
  // calls spell the same place out as "home/...", so a change here must be made there too.
  fs::path home = dir / "home";
  // Spelled out from dir and not taken from home, so it doesn't follow a change to that member.
  // The walk gets it as MEDIA and opens its files by full path.
  fs::path media = dir / "home" / "Desktop" / "media";
};

// One run of the app for the whole walk, so its steps build on each other: the text file is opened
// over the video's panel, and the history needs the audio file opened before. Files are opened by
// emitting "open-files" and not through the file browser. Each group of stops closes its dialog or
// panel again, as the next one starts from the plain view.
TEST_P(ViewLayoutTest, MainWindowViewsAtBothSizes) {
  make_main_window_files();
  // An ASSERT that fails in the helper returns from the helper only. Without this line the walk
  // would start with media files missing and spend its time on waits that can't succeed.
  if (HasFatalFailure()) return;
  // For each size, visit() notes the size before, resizes, and has look() wait until the new size
  // has come and window size and page height read the same eight times running after the first
  // reading. Only then is the page checked, so a layout still in motion isn't reported. It goes
  // back to the default size at the end, so what comes next never starts in the small window.
  json r = walk(kMainWindowWalk);
  // These are the names the walk gives to visit(), some of them put together in loops: "files-"
  // with the kind of view, "image-" with the tool. A stop added to kMainWindowWalk has to be added
  // here too.
  expect_clean(r, {"files-list",
                   "files-tiles",
                   "files-icons",
                   "files-large-icons",
                   "files-search",
                   "files-empty-large-icons",
                   "files-delete-link",
                   "settings",
                   "engine-setup",
                   "engine-setup-refused",
                   "video",
                   "video-light-theme",
                   "video-dictation-guide",
                   "video-dictation",
                   "video-dictation-answer",
                   "video-sentence-refused",
                   "text",
                   "transcription",
                   "audio-subtitle-notes",
                   "audio-list",
                   "audio-study-log-menu",
                   "audio-shadowing",
                   "audio-history",
                   "audio-review",
                   "audio-goal",
                   "image",
                   "image-crop",
                   "image-rotate",
                   "image-transparent",
                   "image-resize",
                   "image-convert"});
  // For each size, whether the last link of the study record menu can be clicked once the menu is
  // scrolled to its end: the element found 4 px inside the link's left edge, at half its height,
  // has to be the link itself. A point covered by something else or outside the window gives
  // false.
  EXPECT_EQ(r["menuEnd"], json({{"default", true}, {"minimum", true}})) << r["menuEnd"];
  // The video's sentence panel keeps its buttons to two rows, so that its list keeps its room;
  // the step buttons keep their words where the panel is wide enough.
  for (const char* size : {"default", "minimum"}) {
    // The rows are counted from the middles of the visible buttons, sorted from the top: a middle
    // more than 10 px below the start of the current row begins a new one. Middles at 100, 104 and
    // 132 px make two rows, as 104 is within 10 px of 100 and 132 is not.
    const json& head = r["studyHead"][size];
    // The fallback of 99 makes a count that was not recorded fail here; with 0 it would pass as
    // few rows.
    EXPECT_LE(head.value("rows", 99), 2) << size << " " << head;
    // The element found at the middle of each visible button must be the button or something
    // inside it, so a button lying under another one fails even if its box is in the right place.
    EXPECT_EQ(head["onTop"], true) << size << " " << head;
    // A button counts as named if its visible text has a letter of any script, or else if it has
    // both a tooltip and an aria-label. An arrow alone is not a letter, so a button reduced to its
    // arrow needs both of the others.
    EXPECT_EQ(head["named"], true) << size << " " << head;
  }
  // True where the visible text is longer than one character, so an arrow by itself doesn't count.
  // Only the default size is held to it; in the small window the buttons may come down to the
  // arrow.
  EXPECT_EQ(r["studyHead"]["default"]["stepWords"], json({true, true})) << r["studyHead"];
  // Each entry is named after the tool's overlay and the size. It is true when the tool's bar
  // starts at or to the right of the strip's right edge and every label in it ends at least 4 px
  // before its slider.
  for (const auto& [bar, clear] : r["bars"].items()) EXPECT_TRUE(clear.get<bool>()) << bar;
  // Three tools with a bar, at two sizes each. Tools whose overlay has no such bar are visited
  // without this measurement. The count is needed because the loop above passes when nothing was
  // measured; giving a bar to one more tool raises it to 8.
  EXPECT_EQ(r["bars"].size(), 6u) << r["bars"];
  // The study goal panel shows and works at both sizes.
  for (const char* size : {"default", "minimum"}) {
    // What the walk did in the goal panel at this size. Each part is scrolled into view first and
    // counts only if it is then the topmost element at its own middle.
    const json& use = r["goal"][size];
    // The walk picks 30 minutes and 21:00 at the default size but 45 and 07:30 at the minimum, so
    // a value left in storage by the first round can't pass for the second. The values are strings
    // because localStorage keeps strings. "notifyStored" is read after the first click on the
    // switch, and a second click puts it back for the next size. Wrapping "default" in std::string
    // compares the text and not two pointers.
    EXPECT_EQ(use, json({{"picker", true},
                         {"goal", size == std::string("default") ? "30" : "45"},
                         {"time", true},
                         {"reminder", size == std::string("default") ? "21:00" : "07:30"},
                         {"notify", true},
                         {"notifyStored", "1"},
                         {"rules", true}}))
        << size;
  }
  // Taken at the default size only, from pixels of the drawn window and not from classes or
  // attributes. For the toggle, points 30 px from the centre lie inside the 84 px circle (42 px
  // radius) and must change on focus, while points 50 px out must stay the same. For the volume,
  // set to 50, the track is sampled at 20 and 80 percent of its width and the two must differ.
  // Comparing the whole object makes a missing entry fail too.
  EXPECT_EQ(r["states"], json({{"playDrawsPause", true},
                               {"muteDrawn", true},
                               {"toggleCircle", true},
                               {"volumeFilled", true}}));
  // The review count stands apart from its label.
  EXPECT_GE(r.value("reviewBadgeGap", 0.0), 4.0);
  // The crop button draws its icon, not the empty box of a missing glyph.
  EXPECT_GT(r["cropIcon"].value("colours", 0), 2) << r["cropIcon"];
  // The button is photographed with its own content and again holding U+E000, a private use
  // character. If the icon's glyph were missing too, both would show the same empty box and the
  // pixels would be equal. The count of colours before this can't tell that alone, since a box
  // with smoothed edges may have several.
  EXPECT_EQ(r["cropIcon"]["differsFromEmptyBox"], true) << r["cropIcon"];
}

// The main window stays open and drives the others: scripts are sent to each window by its label,
// and content comes from a stored history and emitted events, so no speech or real video is
// needed. No media files are made.
TEST_P(ViewLayoutTest, OtherWindowsAtBothSizes) {
  // Declared before the walk so that the server is running when the app starts and goes on
  // answering until the test ends.
  test::HttpFixture site;
  // A bare page for the site's root, enough for the study window, which the walk opens with no
  // address of its own. The captions and the title don't come from it but from events sent to the
  // panel.
  site.serve("/", test::FixtureResponse::ok("<!doctype html><title>home</title>", "text/html"));
  // The address is known only once the server above is up, so it is handed over as an environment
  // entry for this one launch.
  json r = walk(kOtherWindowsWalk, {"MIRAVANE_TEST_YOUTUBE_ORIGIN=" + site.url("")});
  // "live-translate-settings" is a second stop in the live translation window, after a click on
  // its settings button. For "youtube-study" the window that is resized and the web view that is
  // checked have different labels, so visit() is given both.
  expect_clean(r, {"live-translate", "live-translate-settings", "live-subtitle", "youtube-study"});
  // The pin button is photographed in its own window, after waiting for it to be back at 500 x
  // 680, the size visit() returns it to. A missing count reads as 0 and fails.
  EXPECT_GT(r["pinIcon"].value("colours", 0), 2) << r["pinIcon"];
  EXPECT_EQ(r["pinIcon"]["differsFromEmptyBox"], true) << r["pinIcon"];
}

// Runs both tests once in each language, each time with a fresh fixture. The values go to the app
// as its interface language and into the names of the pictures.
INSTANTIATE_TEST_SUITE_P(Languages, ViewLayoutTest, testing::Values("ja", "en"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // These become the last part of the test names, such as
                           // Languages/ViewLayoutTest.OtherWindowsAtBothSizes/Japanese, and can be
                           // used in a filter. gtest wants them unique and made of letters, digits
                           // and underscores, so a third language needs a branch of its own here.
                           return info.param == "ja" ? "Japanese" : "English";
                         });

}  // namespace
