// Cloze blanks and the sentence editor in the real application under X: blanks made by a click
// and by a drag are stored and shown again after a restart, the review tab lists them; a
// corrected sentence rewrites the transcript sidecar with its times and keeps a bilingual
// file's Japanese.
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

// After the shared helpers: the sentence rows and their word elements.
constexpr const char* kClozeEditorPageHelpers = R"(
  const en = (i) => $$(".audio-transcript-en")[i];
  const indexesOf = (el) => (el.dataset.words || el.dataset.word).split(",").map(Number);
  const wordEl = (i, w) => Array.from(en(i).querySelectorAll(".cloze-word, .cloze-blank")).find((el) => indexesOf(el).includes(w));
  // What the list's click routing does with a click on a word element.
  const clickWord = (i, w) => page.toggleWordBlank(i, indexesOf(wordEl(i, w)));
  // The blanks of a line: each blank element's indexes, revealed ones marked with "+".
  const blanksOf = (i) => Array.from(en(i).querySelectorAll(".cloze-blank")).map((el) => (el.classList.contains("is-revealed") ? "+" : "") + indexesOf(el).join(","));
  const count = () => ($("#audio-review-count").hidden ? "" : $("#audio-review-count").textContent);
  const pointer = (type, el) => {
    const r = el.getBoundingClientRect();
    el.dispatchEvent(new PointerEvent(type, {bubbles: true, button: 0, isPrimary: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2}));
  };
)";
const std::string kClozeEditorPrelude =
    std::string(test::kLaunchBasics) + test::kPageHooks + kClozeEditorPageHelpers;

class ClozeEditorTest : public test::MainWindowLaunch {
 protected:
  void SetUp() override {
    MainWindowLaunch::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(dir / "media");
    ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "sine=frequency=330:duration=8", "-c:a",
                                  "libmp3lame", "-b:a", "64k", talk}));
  }

  json run(const std::string& script) { return launch(kClozeEditorPrelude + script, {talk}); }

  std::string talk = (dir / "media" / "talk.mp3").string();
};

// Launch one: a word clicked three times cycles blank, uncovered blank, word; a drag from word 5
// back to word 2 blanks 2 to 5 in one gap; a drag that never leaves its word does nothing. The
// review tab lists both sentences. Launch two on the same data: the blanks are back, and one
// removed in the review tab leaves the list and the count; another one's play button repeats it.
TEST_F(ClozeEditorTest, BlanksByClickAndDragSurviveARestart) {
  dir.write("media/talk.srt",
            "1\n00:00:01,000 --> 00:00:02,500\nI like the red car.\n\n"
            "2\n00:00:03,000 --> 00:00:05,000\nWell, you know what I mean.\n");
  json first = run(R"(
    const out = {ok: true};
    out.rows = await until(() => $$(".audio-transcript-row").length === 2 && en(0).querySelector(".cloze-word"));
    out.countAtStart = count();
    const steps = [];
    for (let k = 0; k < 3; k++) {
      steps.push([clickWord(0, 3), blanksOf(0), status(), count()]);
    }
    out.steps = steps;
    clickWord(0, 3);
    // A drag that never leaves its first word: nothing, and the click that follows is its own.
    pointer("pointerdown", wordEl(1, 2));
    pointer("pointermove", wordEl(1, 2));
    pointer("pointerup", wordEl(1, 2));
    out.stillDrag = [blanksOf(1), page.takeWordDragEnd()];
    // From "mean" back to "know".
    pointer("pointerdown", wordEl(1, 5));
    pointer("pointermove", wordEl(1, 3));
    out.selecting = $$(".is-selecting").map((el) => el.textContent);
    pointer("pointermove", wordEl(1, 2));
    pointer("pointerup", wordEl(1, 2));
    out.dragged = [blanksOf(1), status(), count(), $$(".is-selecting").length];
    out.swallow = [page.takeWordDragEnd(), page.takeWordDragEnd()];
    // "Well" and "you" blanked: the comma keeps "Well" apart, "you" joins the group after it.
    clickWord(1, 0);
    clickWord(1, 1);
    out.grouped = blanksOf(1);
    $("#audio-review-button").click();
    out.review = await until(() => !$("#audio-review-panel").hidden && $$(".review-item").length === 2);
    out.reviewFile = [$(".review-file-name").firstChild.textContent, $(".review-file-current") !== null];
    out.reviewTexts = $$(".review-text").map((p) => p.textContent);
    out.emptyNote = $("#review-empty").hidden;
    $(".review-text .cloze-blank").click();
    out.reviewRevealed = $$(".review-text .cloze-blank.is-revealed").length;
    $("#review-reveal-all").click();
    out.allRevealed = [$$(".review-text .cloze-blank").length, $$(".review-text .cloze-blank.is-revealed").length];
    return out;
  )");
  EXPECT_TRUE(first.value("rows", false)) << first;
  EXPECT_EQ(first.value("countAtStart", "?"), "") << first;
  EXPECT_EQ(first["steps"], json::parse(R"([
              [true, ["3"], "空欄にしました「red」（復習タブで復習できます）", "1"],
              [true, ["+3"], "空欄にしました「red」（復習タブで復習できます）", "1"],
              [true, [], "空欄を戻しました「red」", ""]
            ])"))
      << first;
  EXPECT_EQ(first["stillDrag"], json::parse(R"([[], false])")) << first;
  EXPECT_EQ(first["selecting"], json({"what", "I", "mean"})) << first;
  EXPECT_EQ(
      first["dragged"],
      json::parse(
          R"([["2,3,4,5"], "空欄にしました「know what I mean」（復習タブで復習できます）", "2", 0])"))
      << first;
  EXPECT_EQ(first["swallow"], json({true, false})) << first;
  EXPECT_EQ(first["grouped"], json({"0", "1,2,3,4,5"})) << first;
  EXPECT_TRUE(first.value("review", false)) << first;
  EXPECT_EQ(first["reviewFile"], json({"talk.mp3", true})) << first;
  EXPECT_EQ(first["reviewTexts"],
            json({"0:01I like the red car.", "0:03Well, you know what I mean."}))
      << first;
  EXPECT_TRUE(first.value("emptyNote", false)) << first;
  EXPECT_EQ(first.value("reviewRevealed", -1), 1) << first;
  EXPECT_EQ(first["allRevealed"], json({3, 3})) << first;

  json second = run(R"(
    const out = {ok: true};
    out.back = await until(() => $$(".audio-transcript-row").length === 2 && blanksOf(0).length === 1);
    out.blanks = [blanksOf(0), blanksOf(1)];
    out.count = count();
    $("#audio-review-button").click();
    await until(() => $$(".review-item").length === 2);
    $$(".review-remove")[0].click();
    out.afterRemove = [$$(".review-item").length, count(), blanksOf(0), blanksOf(1)];
    // Its play button repeats that sentence of the open file.
    const v = $("#video");
    await until(() => v.readyState >= 1);
    $(".review-play").click();
    out.repeating = await until(() => $$(".audio-transcript-row")[1].classList.contains("is-repeating"));
    out.playFrom = v.currentTime;
    return out;
  )");
  EXPECT_TRUE(second.value("back", false)) << second;
  EXPECT_EQ(second["blanks"], json::parse(R"([["3"], ["0", "1,2,3,4,5"]])")) << second;
  EXPECT_EQ(second.value("count", "?"), "2") << second;
  EXPECT_EQ(second["afterRemove"], json::parse(R"([1, "1", [], ["0", "1,2,3,4,5"]])")) << second;
  EXPECT_TRUE(second.value("repeating", false)) << second;
  EXPECT_GE(second.value("playFrom", 0.0), 3.0) << second;
  EXPECT_LT(second.value("playFrom", 0.0), 5.0) << second;
}

// A bilingual transcript with no translation engine installed: the editor refuses an empty
// text, saves a correction with its spaces folded, moves the blank on "car" to its new place,
// rewrites "<base>.srt" in English with the old times and puts the Japanese into
// "<base>.ja.srt"; opened again, the rows show the corrected English and the Japanese.
TEST_F(ClozeEditorTest, CorrectionRewritesTheTranscriptAndKeepsItsJapanese) {
  dir.write("media/talk.srt",
            "1\n00:00:01,000 --> 00:00:02,500\nI like the red car.\n私は赤い車が好き\n\n"
            "2\n00:00:03,000 --> 00:00:05,000\nSee you.\n\n"
            "3\n00:00:05,500 --> 00:00:07,250\nGood night.\nおやすみ\n");
  json first = run(R"(
    const out = {ok: true};
    out.rows = await until(() => $$(".audio-transcript-row").length === 3 && en(0).querySelector(".cloze-word"));
    clickWord(0, 3);
    clickWord(0, 4);
    hooks.openSentenceEditor(0);
    const box = () => $(".sentence-editor-input");
    out.opened = [box() !== null, box().value, $$(".audio-transcript-line")[0].hidden, document.activeElement === box()];
    // Escape only cancels: the key does not reach the page.
    let pageSaw = 0;
    const seen = () => pageSaw++;
    window.addEventListener("keydown", seen);
    box().dispatchEvent(new KeyboardEvent("keydown", {key: "Escape", bubbles: true, cancelable: true}));
    out.escaped = [box() === null, $$(".audio-transcript-line")[0].hidden, pageSaw];
    hooks.openSentenceEditor(0);
    box().value = "  \n ";
    $(".sentence-editor-button.is-primary").click();
    out.refused = [box() !== null, status()];
    box().value = "I like the red car.";
    box().dispatchEvent(new KeyboardEvent("keydown", {key: "Enter", bubbles: true, cancelable: true}));
    out.unchanged = [box() === null, status()];
    hooks.openSentenceEditor(0);
    box().value = "I like  the\ncar.";
    box().dispatchEvent(new KeyboardEvent("keydown", {key: "Enter", bubbles: true, cancelable: true}));
    out.saved = [box() === null, en(0).textContent, blanksOf(0), status(), pageSaw];
    const read = async (p) => (await s.invoke("read_sidecar_text", {path: p})).text;
    const base = )" +
                   json((dir / "media" / "talk").string()).dump() +
                   R"(;
    out.written = await until(async () => (await read(base + ".srt")).includes("I like the car.") && (await read(base + ".ja.srt")).includes("おやすみ"));
    $("#audio-review-button").click();
    await until(() => $$(".review-item").length === 1);
    out.reviewText = $(".review-text").textContent;
    return out;
  )");
  EXPECT_TRUE(first.value("rows", false)) << first;
  EXPECT_EQ(first["opened"], json::parse(R"([true, "I like the red car.", true, true])")) << first;
  EXPECT_EQ(first["escaped"], json::parse(R"([true, false, 0])")) << first;
  EXPECT_EQ(first["refused"], json::parse(R"([true, "英文を空にはできません"])")) << first;
  EXPECT_EQ(first["unchanged"], json::parse(R"([true, "英文を空にはできません"])")) << first;
  EXPECT_EQ(first["saved"],
            json::parse(R"([true, "I like the car.", ["3"], "英文を直しました", 0])"))
      << first;
  EXPECT_TRUE(first.value("written", false)) << first;
  EXPECT_EQ(first.value("reviewText", ""), "0:01I like the car.") << first;
  EXPECT_EQ(test::read_file(dir / "media" / "talk.srt"),
            "1\n00:00:01,000 --> 00:00:02,500\nI like the car.\n\n"
            "2\n00:00:03,000 --> 00:00:05,000\nSee you.\n\n"
            "3\n00:00:05,500 --> 00:00:07,250\nGood night.\n");
  EXPECT_EQ(test::read_file(dir / "media" / "talk.ja.srt"),
            "1\n00:00:01,000 --> 00:00:02,500\n私は赤い車が好き\n\n"
            "2\n00:00:05,500 --> 00:00:07,250\nおやすみ\n");

  json second = run(R"(
    const out = {ok: true};
    out.rows = await until(() => $$(".audio-transcript-ja").length === 2);
    out.english = $$(".audio-transcript-en").map((e) => e.textContent);
    out.japanese = $$(".audio-transcript-line").map((l) => (l.querySelector(".audio-transcript-ja") || {}).textContent || "");
    out.blanks = blanksOf(0);
    return out;
  )");
  EXPECT_TRUE(second.value("rows", false)) << second;
  EXPECT_EQ(second["english"], json({"I like the car.", "See you.", "Good night."})) << second;
  EXPECT_EQ(second["japanese"], json({"私は赤い車が好き", "", "おやすみ"})) << second;
  EXPECT_EQ(second["blanks"], json({"3"})) << second;
}

// A transcript holding blocks the reader skips (a spaced arrow, a zero-length cue, a cue whose
// text empty lines split off its time line, a note without a time): a corrected sentence
// rewrites the file with those blocks kept where they were, between the sentences around them.
// Then another program adds a cue to the open file: the next correction loads the file again
// and says so instead of writing over it, and the one after that is written with that cue.
TEST_F(ClozeEditorTest, CorrectionKeepsTheBlocksTheReaderSkipped) {
  dir.write("media/talk.srt",
            "1\r\n00:00:01,000 --> 00:00:02,500\r\nI like the red car.\r\n\r\n"
            "2\r\n00:00:02,600 -- > 00:00:02,900\r\n[music]\r\n\r\n"
            "3\r\n00:00:03,000 --> 00:00:05,000\r\nSee you.\r\n\r\n"
            "4\r\n00:00:05,200 --> 00:00:05,200\r\nBlink.\r\n\r\n"
            "5\r\n00:00:5,500 --> 00:00:07\r\nGood night.\r\n\r\n"
            "6\r\n00:00:07,200 --> 00:00:07,900\r\n\r\n\r\n"
            "You really don't remember\r\nthe way home?\r\n\r\n"
            "Subtitles by the class of 2025\r\n");
  const std::string kept =
      "2\n00:00:02,600 -- > 00:00:02,900\n[music]\n\n"
      "2\n00:00:03,000 --> 00:00:05,000\nSee you soon.\n\n"
      "4\n00:00:05,200 --> 00:00:05,200\nBlink.\n\n"
      "3\n00:00:05,500 --> 00:00:07,000\nGood night.\n\n"
      "6\n00:00:07,200 --> 00:00:07,900\n\n"
      "You really don't remember\nthe way home?\n\n"
      "Subtitles by the class of 2025\n";
  const std::string added = "\n7\n00:00:08,000 --> 00:00:09,000\nAdded elsewhere.\n";
  const std::string path = (dir / "media" / "talk.srt").string();
  json r = run(R"(
    const out = {ok: true};
    const path = )" +
               json(path).dump() +
               R"(;
    const read = async () => (await s.invoke("read_sidecar_text", {path})).text;
    const correct = (i, text) => {
      hooks.openSentenceEditor(i);
      $(".sentence-editor-input").value = text;
      $(".sentence-editor-button.is-primary").click();
    };
    const english = () => $$(".audio-transcript-en").map((e) => e.textContent);
    out.rows = await until(() => $$(".audio-transcript-row").length === 3);
    correct(1, "See you soon.");
    out.written = await until(async () => (await read()).includes("See you soon."));
    out.firstWrite = await read();
    // Another program adds a cue to the file the list was read from.
    const elsewhere = (await read()) + )" +
               json(added).dump() + R"(;
    await s.invoke("write_sidecar_text", {path, contents: elsewhere});
    correct(0, "I like the blue car.");
    out.reloaded = await until(() => english().length === 4);
    out.afterReload = [english(), status()];
    out.fileAfterReload = (await read()) === elsewhere;
    correct(3, "Added by another program.");
    out.writtenAfter = await until(async () => (await read()).includes("Added by another program."));
    return out;
  )");
  EXPECT_TRUE(r.value("rows", false)) << r;
  EXPECT_TRUE(r.value("written", false)) << r;
  EXPECT_EQ(r.value("firstWrite", ""),
            "1\n00:00:01,000 --> 00:00:02,500\nI like the red car.\n\n" + kept)
      << r;
  EXPECT_TRUE(r.value("reloaded", false)) << r;
  EXPECT_EQ(r["afterReload"],
            json({{"I like the red car.", "See you soon.", "Good night.", "Added elsewhere."},
                  "「talk.srt」がほかのアプリで書き換えられていたため、読み込み直しました"}))
      << r;
  EXPECT_TRUE(r.value("fileAfterReload", false)) << r;
  EXPECT_TRUE(r.value("writtenAfter", false)) << r;
  EXPECT_EQ(test::read_file(dir / "media" / "talk.srt"),
            "1\n00:00:01,000 --> 00:00:02,500\nI like the red car.\n\n" + kept +
                "\n4\n00:00:08,000 --> 00:00:09,000\nAdded by another program.\n");
}

}  // namespace
