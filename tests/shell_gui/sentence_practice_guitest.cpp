// The sentence practice tools in the real application under X, on an audio file with its
// "<base>.srt" beside it: dictation and its check, playing just one sentence, the slow repeat,
// and the sentence keys with their shared ownership of keys with the toolbar.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "shell_gui/main_window_launch.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// Before the page starts: the file starts playing as it opens, and is held at once, so a slow
// start-up cannot play it to its end (WebKit's player leaves a paused seek after the end
// unfinished).
constexpr const char* kHoldOpeningPlay = R"(
  const v = $("#video");
  const holdPlay = () => v.pause();
  v.addEventListener("play", holdPlay);
  holdPlay();
)";

// After the shared helpers: the rows shown and the media ready and paused. A seek pauses first:
// a playing seek can run past its target before a busy page looks.
constexpr const char* kSentencePracticePageHelpers = R"(
  const texts = (q) => $$(q).map((e) => e.textContent);
  // A page that never shows the rows answers at once, so the failure names the step.
  if (!(await until(() => v.readyState >= 1 && $$(".audio-transcript-row").length === 4))) return {ok: true, rowsShown: false};
  v.removeEventListener("play", holdPlay);
  const keyDown = (k, target = window) => target.dispatchEvent(new KeyboardEvent("keydown", {key: k, bubbles: true, cancelable: true}));
  const seekTo = async (t) => { v.pause(); v.currentTime = t; await until(() => Math.abs(v.currentTime - t) < 0.05 && !v.seeking); };
  // What the media was doing, for a wait that never ended.
  const mediaState = () => ({t: v.currentTime, paused: v.paused, seeking: v.seeking, ended: v.ended, readyState: v.readyState,
    played: Array.from({length: v.played.length}, (_, i) => [v.played.start(i), v.played.end(i)])});
  // Holds the page's thread, as a busy machine does: no frame runs meanwhile.
  const busyFor = (ms) => { for (const end = performance.now() + ms; performance.now() < end;) {} };
)";
const std::string kSentencePracticePrelude = std::string(test::kLaunchBasics) + kHoldOpeningPlay +
                                             test::kPageHooks + kSentencePracticePageHelpers;

constexpr const char* kSrt =
    "1\n00:00:00,500 --> 00:00:02,000\nI like the red car.\n\n"
    "2\n00:00:02,000 --> 00:00:04,000\nSecond one here.\n\n"
    "3\n00:00:05,000 --> 00:00:06,500\nThird one.\n";

class SentencePracticeTest : public test::MainWindowLaunch {
 protected:
  // Eight seconds of sound, its sentences with a fourth timed past the file's end.
  std::string talk() {
    fs::create_directories(dir / "media");
    std::string out = (dir / "media" / "talk.mp3").string();
    EXPECT_TRUE(test::make_media({"-f", "lavfi", "-i", "sine=frequency=330:duration=8", "-c:a",
                                  "libmp3lame", "-b:a", "64k", out}));
    dir.write("media/talk.srt",
              std::string(kSrt) + "\n4\n00:00:06,500 --> 00:00:09,000\nPast the end.\n");
    return out;
  }
};

// Dictation hides every sentence behind masks and opens its guide once; a typed answer checked
// with Enter reveals the sentence with its missed word marked; a time label plays just that
// sentence and stops back at its start; the slow repeat slows 1.5x to 0.75x and a second press
// brings 1.5x back.
TEST_F(SentencePracticeTest, DictationOneSentenceAndSlowRepeat) {
  json r = launch(kSentencePracticePrelude + R"(
    const out = {ok: true};
    const lines = () => $$(".audio-transcript-line");
    // Dictation on: masks only, the guide opens the first time and Escape dismisses it.
    $("#sentence-hide-en").click();
    out.pressed = $("#sentence-hide-en").getAttribute("aria-pressed");
    out.hiding = $("#audio-transcript").classList.contains("is-hiding-english");
    out.hidden = lines().map((l) => l.classList.contains("is-hidden-en"));
    out.masks = texts(".audio-transcript-line[data-index='0'] .cloze-mask");
    out.guideOpen = !$("#dictation-guide").hidden;
    keyDown("Escape");
    out.guideDismissed = $("#dictation-guide").hidden && localStorage.getItem("videoplayer.dictationGuideSeen.v1") === "on";
    // The row's keyboard button opens the panel; an empty answer is refused.
    const panelButton = $$(".audio-transcript-dictation")[0];
    panelButton.click();
    const input = $(".dictation-panel .dictation-input");
    out.panelOpen = input !== null && document.activeElement === input && panelButton.getAttribute("aria-expanded") === "true";
    $(".dictation-panel .sentence-editor-button.is-primary").click();
    out.emptyStatus = status();
    input.value = "i like the car";
    keyDown("Enter", input);
    out.revealed = !lines()[0].classList.contains("is-hidden-en");
    out.missed = texts(".audio-transcript-line[data-index='0'] .is-dict-miss");
    out.right = texts(".audio-transcript-line[data-index='0'] .is-dict-ok");
    out.notes = $$(".dictation-note").length;
    out.othersHidden = lines().slice(1).every((l) => l.classList.contains("is-hidden-en"));
    keyDown("Escape", input);
    out.panelClosed = $(".dictation-panel") === null && panelButton.getAttribute("aria-expanded") === "false";
    // A time label in dictation plays that sentence once and stops back at its start.
    await seekTo(0);
    $(".audio-transcript-line[data-index='2'] .audio-transcript-time").click();
    out.onceStatus = status();
    out.playedOnce = await until(() => v.paused && v.currentTime > 4.9 && v.currentTime < 5.1 && v.played.length > 0 && v.played.end(v.played.length - 1) > 6.4);
    if (!out.playedOnce) out.mediaAfterOnce = mediaState();
    // A frame that comes late, well past the sentence's end (a busy machine), still stops it
    // back at its start.
    $(".audio-transcript-line[data-index='2'] .audio-transcript-time").click();
    await until(() => v.paused || v.currentTime > 5.9);
    busyFor(1300);
    out.lateFrameStops = await until(() => v.paused && !v.ended && v.currentTime > 4.9 && v.currentTime < 5.1);
    // A sentence timed past the file's end: the file ends first, and still it goes back.
    $(".audio-transcript-line[data-index='3'] .audio-transcript-time").click();
    out.endStops = await until(() => v.paused && !v.ended && v.played.end(v.played.length - 1) > 8 && Math.abs(v.currentTime - 6.5) < 0.05);
    if (!out.endStops) return {...out, mediaAfterEnd: mediaState()};
    // Off again: every sentence shows, the marks are gone.
    $("#sentence-hide-en").click();
    out.offStatus = status();
    out.hiddenAfterOff = $$(".is-hidden-en").length;
    out.marksAfterOff = $$(".is-dict-miss, .is-dict-ok").length;
    // Slow repeat from 1.5x: 0.75x on the sentence under the playhead, then 1.5x again.
    await seekTo(2.5);
    $('[data-toolbar-id="speed-15"]').click();
    out.rateBefore = v.playbackRate;
    keyDown("e");
    out.slowRate = v.playbackRate;
    out.slowStatus = status();
    out.slowRepeating = $$(".audio-transcript-row")[1].classList.contains("is-repeating");
    keyDown("e");
    out.rateAfter = v.playbackRate;
    out.stopStatus = status();
    out.repeatingAfter = $$(".audio-transcript-row.is-repeating").length;
    // Repeating: the first sentence (0.5 s to 2 s) pauses where the second starts for
    // 1.5 x 1.2 + 0.5 = 2.3 s, its row still the active one, then plays on; so it does when the
    // first frame past that point comes late. A second press of 1.5x first brings the normal
    // speed back.
    $('[data-toolbar-id="speed-15"]').click();
    await seekTo(1.3);
    $("#sentence-pause").click();
    out.repeatingPressed = $("#sentence-pause").getAttribute("aria-pressed");
    out.repeatingGuide = !$("#repeating-guide").hidden;
    $("#repeating-guide-ok").click();
    // The hold starts in the same task as its status: timed from there, not from a late look.
    let heldAt = null;
    new MutationObserver(() => {
      if (heldAt === null && status().startsWith("まねして")) [heldAt, out.sayItBack] = [performance.now(), status()];
    }).observe($("#status"), {childList: true, characterData: true, subtree: true});
    v.play();
    await until(() => v.paused || v.currentTime > 1.6);
    if (!v.paused && v.currentTime < 1.9) busyFor(1000);
    out.pausedAtEnd = await until(() => v.paused && v.currentTime > 1.9 && v.currentTime < 2);
    if (!out.pausedAtEnd) return {...out, mediaAfterPlay: mediaState()};
    // Its row is the active one while it is held (once the seek back inside it is done).
    const activeText = () => texts(".audio-transcript-line.is-active .audio-transcript-en").join();
    out.activeWhileHeld = await until(() => v.paused && activeText() === "I like the red car.");
    if (!out.activeWhileHeld) out.activeAfterHold = activeText();
    out.playsOn = await until(() => !v.paused && v.currentTime > 2.1);
    out.pauseMs = heldAt === null ? 0 : performance.now() - heldAt;
    return out;
  )",
                  {talk()});
  ASSERT_TRUE(r.value("rowsShown", true)) << r;
  EXPECT_EQ(r.value("pressed", ""), "true") << r;
  EXPECT_TRUE(r.value("hiding", false)) << r;
  EXPECT_EQ(r["hidden"], json({true, true, true, true})) << r;
  EXPECT_EQ(r["masks"], json({"I", "like", "the", "red", "car"})) << r;
  EXPECT_TRUE(r.value("guideOpen", false)) << r;
  EXPECT_TRUE(r.value("guideDismissed", false)) << r;
  EXPECT_TRUE(r.value("panelOpen", false)) << r;
  EXPECT_EQ(r.value("emptyStatus", ""), "聞き取れた英文を書いてから押してください") << r;
  EXPECT_TRUE(r.value("revealed", false)) << r;
  EXPECT_EQ(r["missed"], json({"red"})) << r;
  EXPECT_EQ(r["right"], json({"I", "like", "the", "car"})) << r;
  EXPECT_EQ(r.value("notes", -1), 0) << r;
  EXPECT_TRUE(r.value("othersHidden", false)) << r;
  EXPECT_TRUE(r.value("panelClosed", false)) << r;
  EXPECT_EQ(r.value("onceStatus", ""), "この文を1回再生します") << r;
  EXPECT_TRUE(r.value("playedOnce", false)) << r;
  EXPECT_TRUE(r.value("lateFrameStops", false)) << r;
  EXPECT_TRUE(r.value("endStops", false)) << r;
  EXPECT_EQ(r.value("offStatus", ""), "ディクテーションを終えました。英文をすべて表示しています")
      << r;
  EXPECT_EQ(r.value("hiddenAfterOff", -1), 0) << r;
  EXPECT_EQ(r.value("marksAfterOff", -1), 0) << r;
  EXPECT_DOUBLE_EQ(r.value("rateBefore", 0.0), 1.5) << r;
  EXPECT_DOUBLE_EQ(r.value("slowRate", 0.0), 0.75) << r;
  EXPECT_EQ(r.value("slowStatus", ""), "この文を0.75倍でリピートします（もう一度押すと解除）") << r;
  EXPECT_TRUE(r.value("slowRepeating", false)) << r;
  EXPECT_DOUBLE_EQ(r.value("rateAfter", 0.0), 1.5) << r;
  EXPECT_EQ(r.value("stopStatus", ""), "リピートを解除しました") << r;
  EXPECT_EQ(r.value("repeatingAfter", -1), 0) << r;
  EXPECT_EQ(r.value("repeatingPressed", ""), "true") << r;
  EXPECT_TRUE(r.value("repeatingGuide", false)) << r;
  EXPECT_TRUE(r.value("pausedAtEnd", false)) << r;
  EXPECT_EQ(r.value("sayItBack", ""), "まねして言ってみましょう（2秒）") << r;
  EXPECT_TRUE(r.value("activeWhileHeld", false)) << r;
  EXPECT_TRUE(r.value("playsOn", false)) << r;
  EXPECT_GE(r.value("pauseMs", 0.0), 2000.0) << r;
}

// Beside a video, in English: dictation leaves every box around the video unscrolled (with its
// guide open inside the panel, after "Got it" and after dictation is off); the caption stays
// hidden while dictation is on, a revealed sentence too; the sentence keys' titles keep their
// full-width parentheses. At no width does a sentence's full stop wrap alone, masked or not. A
// clicked word becomes a filled chip, not a box to type into, and the status names no review tab
// (the video's panel has none).
// Then, in the same launch: the stage clips its content but can still be scrolled by the page
// itself. With room to scroll (a filler reaching past its edges, as an oversized guide or answer
// box once did), each way the dictation tools move things leaves the stage where it was: it snaps
// back from a sideways scroll, the guide takes focus without bringing its button into view, and a
// new active line scrolls only the list.
TEST_F(SentencePracticeTest, DictationBesideAVideoMovesNothingButTheList) {
  fs::create_directories(dir / "media");
  const std::string clip = (dir / "media" / "talk.webm").string();
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=10:duration=8",
                                "-f", "lavfi", "-i", "sine=frequency=330:duration=8", "-c:v",
                                "libvpx", "-deadline", "realtime", "-b:v", "50k", "-c:a", "libopus",
                                "-shortest", clip}));
  dir.write("media/talk.srt", kSrt);
  json r = launch(std::string(test::kLaunchBasics) + kHoldOpeningPlay + test::kPageHooks + R"(
    const out = {ok: true};
    const seekTo = async (t) => { v.pause(); v.currentTime = t; await until(() => Math.abs(v.currentTime - t) < 0.05 && !v.seeking); await sleep(100); };
    // Every box from the video up to the document that is scrolled sideways.
    const scrolled = () => { const boxes = [];
      for (let el = v; el !== null; el = el.parentElement) if (el.scrollLeft !== 0) boxes.push(el.id || el.className);
      return boxes; };
    const settled = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 100))));
    // Each row at each width: where its last mark lies on a line below its last word.
    const loneMarks = () => {
      const found = [];
      for (const en of $$(".audio-transcript-en")) {
        const walker = document.createTreeWalker(en, NodeFilter.SHOW_TEXT);
        let last = null;
        while (walker.nextNode()) if (walker.currentNode.length > 0) last = walker.currentNode;
        const words = en.querySelectorAll("[data-word], .cloze-mask");
        en.style.display = "block";
        for (let w = 40; w <= 240; w++) {
          en.style.width = `${w}px`;
          const mark = document.createRange();
          mark.setStart(last, last.length - 1);
          mark.setEnd(last, last.length);
          if (mark.getBoundingClientRect().top >= words[words.length - 1].getBoundingClientRect().bottom - 2) {
            found.push(`${en.textContent} at ${w}px`);
          }
        }
        en.style.removeProperty("width");
        en.style.removeProperty("display");
      }
      return found;
    };
    await until(() => v.readyState >= 1);
    v.pause();
    const button = $('[data-toolbar-id="transcript"]');
    await until(() => !button.disabled);
    button.click();
    out.panel = await until(() => !$("#video-study-panel").hidden && $$(".audio-transcript-row").length === 3);
    out.prevTitle = $("#sentence-prev").title;
    out.loneMarks = loneMarks();
    $("#sentence-hide-en").click();
    await settled();
    out.loneMasked = loneMarks();
    out.guideOpen = !$("#dictation-guide").hidden;
    const guide = $("#dictation-guide").getBoundingClientRect();
    const panel = $("#video-study-panel").getBoundingClientRect();
    out.guideInPanel = guide.left >= panel.left && guide.right <= panel.right;
    out.withGuide = scrolled();
    $("#dictation-guide-ok").click();
    await settled();
    out.afterGotIt = scrolled();
    await seekTo(2.5);
    $$(".audio-transcript-line")[1].click();
    out.revealed = !$$(".audio-transcript-line")[1].classList.contains("is-hidden-en");
    await seekTo(2.6);
    out.captionWhileDictation = $("#caption-overlay").hidden;
    $("#sentence-hide-en").click();
    await seekTo(2.7);
    out.captionAfter = [$("#caption-overlay").hidden, $("#caption-text").textContent];
    await settled();
    out.afterOff = scrolled();
    Array.from($$(".audio-transcript-en")[0].querySelectorAll(".cloze-word")).find((w) => w.textContent === "red").click();
    const blank = $(".audio-transcript-en .cloze-blank");
    const look = blank && getComputedStyle(blank);
    out.blank = [status(), look && look.boxShadow, look && look.backgroundColor !== 'rgba(0, 0, 0, 0)'];

    // The stage given room to scroll, dictation off and the panel still open.
    v.pause();
    const stage = $("#stage");
    const filler = document.createElement("div");
    filler.style.cssText = "position:absolute;left:0;top:0;width:4000px;height:4000px;pointer-events:none";
    stage.append(filler);
    const down = 1500;
    const cases = {
      sideways: async () => { stage.scrollLeft = 300; },
      guideFocus: async () => {
        localStorage.removeItem("videoplayer.dictationGuideSeen.v1");
        stage.scrollTop = down;
        $("#sentence-hide-en").click();
        out.guideFocused = document.activeElement === $("#dictation-guide-ok");
      },
      activeLine: async () => {
        v.currentTime = 0.6;
        await until(() => !v.seeking && $$(".audio-transcript-line.is-active").length === 1);
        stage.scrollTop = down;
        v.currentTime = 5.5;
        await until(() => !v.seeking && $(".audio-transcript-line.is-active")?.dataset.index === "2");
      },
    };
    out.room = (() => { stage.scrollTop = down; stage.scrollLeft = 300; const r = [stage.scrollTop, stage.scrollLeft]; stage.scrollTop = 0; stage.scrollLeft = 0; return r; })();
    out.stage = {};
    for (const [name, act] of Object.entries(cases)) {
      await act();
      await settled();
      out.stage[name] = [stage.scrollTop, stage.scrollLeft];
      stage.scrollTop = 0;
      stage.scrollLeft = 0;
    }
    return out;
  )",
                  {clip}, "en");
  EXPECT_TRUE(r.value("panel", false)) << r;
  EXPECT_EQ(r.value("prevTitle", ""), "Previous sentence（↑）") << r;
  EXPECT_TRUE(r.value("guideOpen", false)) << r;
  EXPECT_TRUE(r.value("guideInPanel", false)) << r;
  for (const char* step : {"withGuide", "afterGotIt", "afterOff"})
    EXPECT_EQ(r[step], json::array()) << step << " " << r;
  EXPECT_TRUE(r.value("revealed", false)) << r;
  EXPECT_TRUE(r.value("captionWhileDictation", false)) << r;
  EXPECT_EQ(r["captionAfter"], json({false, "Second one here."})) << r;
  EXPECT_EQ(r["loneMarks"], json::array()) << r;
  EXPECT_EQ(r["loneMasked"], json::array()) << r;
  EXPECT_EQ(r["blank"], json({"Blanked \"red\"", "none", true})) << r;

  // The filler gives the stage room in both directions, else the cases show nothing.
  EXPECT_EQ(r["room"], json({1500, 300})) << r;
  EXPECT_TRUE(r.value("guideFocused", false)) << r;
  const json expected = {
      {"sideways", {0, 0}}, {"guideFocus", {1500, 0}}, {"activeLine", {1500, 0}}};
  for (const auto& [name, at] : expected.items())
    EXPECT_EQ(r["stage"][name], at) << name << " " << r;
}

// With nothing stored, the arrow keys move between sentences and the previous button's title
// names its key. A key captured for a sentence action leaves the toolbar button that held it and
// then moves the sentence instead of running that button; a key captured for a toolbar button
// leaves its sentence action.
TEST_F(SentencePracticeTest, SentenceKeysMoveAndShareKeysWithTheToolbar) {
  json r = launch(kSentencePracticePrelude + R"(
    const out = {ok: true};
    const active = () => $$(".audio-transcript-line.is-active").map((l) => Number(l.dataset.index));
    out.prevTitle = $("#sentence-prev").title;
    // Paused before each key, so a slow machine cannot play past the sentence meanwhile.
    v.pause();
    await seekTo(0.6);
    keyDown("ArrowDown");
    out.downStatus = status();
    out.down = await until(() => active().join() === "1");
    if (!out.down) return out;
    v.pause();
    keyDown("ArrowUp");
    out.upStatus = status();
    out.up = await until(() => active().join() === "0");
    v.pause();
    // The toolbar's speed 3 takes S through its own capture.
    const toolbarKey = (id) => $(`#audio-shortcut-list [data-shortcut-id="${id}"]`);
    toolbarKey("speed-3").click();
    keyDown("s");
    out.toolbarTitle = $('[data-toolbar-id="speed-3"]').title;
    // Open the key panel; next captures S.
    $("#sentence-shortcut-button").click();
    out.panelOpen = !$("#sentence-shortcut-panel").hidden && $("#sentence-shortcut-button").getAttribute("aria-expanded") === "true";
    const sentenceKey = (a) => $(`#sentence-shortcut-list [data-sentence-shortcut="${a}"]`);
    sentenceKey("next").click();
    out.capturing = sentenceKey("next").textContent;
    keyDown("Shift");
    out.stillCapturing = sentenceKey("next").classList.contains("is-capturing");
    keyDown("S");
    out.assignStatus = status();
    out.sentenceKeys = ["prev", "next", "repeat", "slow"].map((a) => sentenceKey(a).textContent);
    out.toolbarRow = toolbarKey("speed-3").textContent;
    out.toolbarStored = JSON.parse(localStorage.getItem("videoplayer.audioShortcuts.v1") || "{}")["speed-3"] || null;
    out.nextTitle = $("#sentence-next").title;
    keyDown("Escape");
    out.panelClosed = $("#sentence-shortcut-panel").hidden;
    await seekTo(0.6);
    keyDown("s");
    out.sStatus = status();
    out.sMoved = await until(() => active().join() === "1");
    out.rateAfterS = v.playbackRate;
    v.pause();
    // The toolbar's loop-all captures R: the repeat action loses it.
    toolbarKey("loop-all").click();
    keyDown("r");
    $("#sentence-shortcut-button").click();
    out.repeatKey = sentenceKey("repeat").textContent;
    out.storedRepeat = JSON.parse(localStorage.getItem("videoplayer.sentenceShortcuts.v1")).repeat;
    // Reset gives the four defaults back.
    $("#sentence-shortcut-reset").click();
    out.resetKeys = ["prev", "next", "repeat", "slow"].map((a) => sentenceKey(a).textContent);
    out.loopAllAfterReset = toolbarKey("loop-all").textContent;
    return out;
  )",
                  {talk()});
  ASSERT_TRUE(r.value("rowsShown", true)) << r;
  EXPECT_EQ(r.value("prevTitle", ""), "前の文へ（↑）") << r;
  EXPECT_EQ(r.value("downStatus", ""), "2番目の文へ移動しました") << r;
  EXPECT_TRUE(r.value("down", false)) << r;
  EXPECT_EQ(r.value("upStatus", ""), "1番目の文へ移動しました") << r;
  EXPECT_TRUE(r.value("up", false)) << r;
  EXPECT_EQ(r.value("toolbarTitle", ""), "3倍速 (S)") << r;
  EXPECT_TRUE(r.value("panelOpen", false)) << r;
  EXPECT_EQ(r.value("capturing", ""), "キーを押してください") << r;
  EXPECT_TRUE(r.value("stillCapturing", false)) << r;
  EXPECT_EQ(r.value("assignStatus", ""), "「次の文に進む」に S キーを割り当てました") << r;
  EXPECT_EQ(r["sentenceKeys"], json({"↑", "S", "R", "E"})) << r;
  EXPECT_EQ(r.value("toolbarRow", ""), "未設定") << r;
  EXPECT_TRUE(r["toolbarStored"].is_null()) << r;
  EXPECT_EQ(r.value("nextTitle", ""), "次の文へ（S）") << r;
  EXPECT_TRUE(r.value("panelClosed", false)) << r;
  EXPECT_EQ(r.value("sStatus", ""), "2番目の文へ移動しました") << r;
  EXPECT_TRUE(r.value("sMoved", false)) << r;
  EXPECT_DOUBLE_EQ(r.value("rateAfterS", 0.0), 1.0) << r;
  EXPECT_EQ(r.value("repeatKey", ""), "未設定") << r;
  EXPECT_EQ(r.value("storedRepeat", "?"), "") << r;
  EXPECT_EQ(r["resetKeys"], json({"↑", "↓", "R", "E"})) << r;
  // Back to its built-in key.
  EXPECT_EQ(r.value("loopAllAfterReset", ""), "L") << r;
}

}  // namespace
