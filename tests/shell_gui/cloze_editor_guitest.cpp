// Cloze blanks and the sentence editor in the real application under X: blanks made by a click
// and by a drag are stored and shown again after a restart, the review tab lists them; a
// corrected sentence changes only its own lines of the transcript and of its Japanese sidecar.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/identity.h"
#include "shell_gui/main_window_launch.h"
#include "support/engine_fixture.h"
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

// A film's subtitles beside the audio (1,500 cues: a mark, CR LF, italics, colours, a top sign,
// two-line cues, a broken arrow, a note, two cues out of order), one cue holding a Japanese sign,
// and a Japanese sidecar timed by another source: each sentence shows its own Japanese line, else
// its pair. The editor, opened by a real click on a row's pen, refuses an empty text, and each
// correction (a real Enter) says "Sentence corrected" once the file holds it; the engine's new
// line goes where the sentence's Japanese came from: the pair's cue, the sign's line in the
// transcript, a new cue in the sidecar at its time. Read back, both files are as they were but
// for those lines. Then a Windows-1251 transcript: its correction is refused with the reason
// before the row changes, the editor keeping what was typed.
TEST_F(ClozeEditorTest, CorrectionsChangeOnlyTheirLinesInBothFiles) {
  test::install_engine_standin(dir / "data" / config::kToolsFolderName / "live-translate");
  fs::create_directories(dir / "home");
  const fs::path srt = dir / "media" / "talk.srt";
  ASSERT_TRUE(test::make_long_srt(srt.string(), 1500, 0.6, {"--film"}));
  std::string film = test::read_file(srt);
  const std::string sign = "\r\nOut where?\r\n";
  ASSERT_NE(film.find(sign), std::string::npos);
  film.replace(film.find(sign), sign.size(), "\r\nOut where?\r\n喫茶「みどり」\r\n");
  // Two more Japanese lines of its own further on: a file's lines beside English read as Japanese
  // lines where three or more hold kana.
  for (const auto& [english, japanese] :
       {std::pair<std::string, std::string>{"\r\nPass me the salt.\r\n", "塩を取って。"},
        {"\r\nHey yourself.\r\n", "そっちこそ。"}}) {
    ASSERT_NE(film.find(english), std::string::npos) << english;
    film.insert(film.find(english) + english.size(), japanese + "\r\n");
  }
  dir.write("media/talk.srt", film);
  const std::string ja =
      "1\n00:00:00,000 --> 00:00:00,500\nゆうべはどこにいたの？\n\n"
      "2\n00:00:01,900 --> 00:00:02,300\n川のそばよ。\n\n"
      "3\n00:00:03,020 --> 00:00:03,500\n知らない人。\n";
  dir.write("media/talk.ja.srt", ja);
  const std::string cyrillic =
      "1\r\n00:00:01,000 --> 00:00:02,000\r\n\xCF\xF0\xE8\xE2\xE5\xF2.\r\n";
  dir.write("media/other.srt", cyrillic);
  const std::string other = (dir / "media" / "other.mp3").string();
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a",
                                "libmp3lame", "-b:a", "64k", other}));
  json r = launch(kClozeEditorPrelude + R"(
    const out = {ok: true};
    const srt = )" + json(srt.string()).dump() +
                      R"(;
    const other = )" + json(other).dump() +
                      R"(;
    const read = async () => (await s.invoke("read_sidecar_text", {path: srt, keepLineBreaks: true})).text;
    const jaOf = (i) => $$(".audio-transcript-line")[i].querySelector(".audio-transcript-ja")?.textContent ?? "";
    const box = () => $(".sentence-editor-input");
    const pen = async (i) => {
      await clickOn($$(".audio-transcript-row")[i].querySelector('[data-row-tool="edit"]'));
      return await until(() => box() !== null && document.activeElement === box());
    };
    const enter = () => s.invoke("test.press_key", {key: "Return"});
    const said = statusSaid();
    // Held paused: a playing file moves the list to its sentence under the pointer.
    const v = $("#video");
    v.addEventListener("play", () => v.pause());
    v.pause();
    out.rows = await until(() => $$(".audio-transcript-row").length > 5 && en(0).querySelector(".cloze-word") && jaOf(4) !== "");
    out.japanese = [0, 1, 2, 3, 4].map(jaOf);
    clickWord(0, 3);
    out.opened = [await pen(0), box().value, $$(".audio-transcript-line")[0].hidden];
    // Escape only cancels: the key does not reach the page.
    let pageSaw = 0;
    window.addEventListener("keydown", () => pageSaw++);
    box().dispatchEvent(new KeyboardEvent("keydown", {key: "Escape", bubbles: true, cancelable: true}));
    out.escaped = [box() === null, $$(".audio-transcript-line")[0].hidden, pageSaw];
    await pen(0);
    box().value = "  \n ";
    said.length = 0;
    await enter();
    out.refused = [await until(() => said.includes("英文を空にはできません")), box() !== null];
    // [row, typed, the line read back, the file said to hold its new Japanese line]
    const corrections = [[0, "Where were  you\nlast night, then?", "Where were you last night, then?", "talk.ja.srt"],
                         [2, "Out where, then?", "Out where, then?", "talk.srt"], [3, "By the river.", "By the river.", "talk.ja.srt"]];
    out.saved = [];
    for (const [i, typed, line, holder] of corrections) {
      await pen(i);
      box().value = typed;
      said.length = 0;
      await enter();
      const closed = await until(() => box() === null && en(i).textContent === line);
      const retranslated = await until(() => said.includes("直した文の日本語訳を「" + holder + "」に書き込みました"));
      const held = (await read()).includes("\r\n" + line + "\r\n");
      out.saved.push([closed, said.includes("英文を直しました"), held, retranslated, jaOf(i).includes(line)]);
    }
    out.translations = [0, 2, 3].map(jaOf);
    out.blanks = blanksOf(0);
    $("#audio-review-button").click();
    await until(() => $$(".review-item").length === 1);
    out.reviewText = $(".review-text").textContent;
    // A transcript in Windows-1251.
    await s.emit("open-files", [other]);
    out.otherRows = await until(() => decodeURIComponent($("#video").currentSrc).endsWith("other.mp3") && $$(".audio-transcript-row").length === 1);
    const before = en(0).textContent;
    await pen(0);
    box().value = "Hello.";
    said.length = 0;
    await enter();
    const answered = () => said.find((t) => t.includes("other.srt") || t === "英文を直しました");
    await until(answered);
    out.otherRefused = [answered() ?? status(), box()?.value ?? null, en(0).textContent === before, $$(".audio-transcript-line")[0].hidden];
    return out;
  )",
                  {talk}, "ja",
                  // Translations holding kana, as a Japanese line must to read back as one.
                  {"env", "HOME=" + (dir / "home").string(),
                   "MIRAVANE_TEST_TRANSLATION_PORT=" + std::to_string(test::free_loopback_port()),
                   "STANDIN_ANSWER_PREFIX=訳す:"});
  EXPECT_TRUE(r.value("rows", false)) << r;
  EXPECT_EQ(r["japanese"],
            json({"ゆうべはどこにいたの？", "", "喫茶「みどり」", "", "知らない人。"}))
      << r;
  EXPECT_EQ(r["opened"], json({true, "Where were you last night?", true})) << r;
  EXPECT_EQ(r["escaped"], json({true, false, 0})) << r;
  EXPECT_EQ(r["refused"], json({true, true})) << r;
  EXPECT_EQ(r["saved"], json::parse("[[true,true,true,true,true],[true,true,true,true,true],"
                                    "[true,true,true,true,true]]"))
      << r;
  EXPECT_EQ(r["blanks"], json({"3"})) << r;
  EXPECT_EQ(r.value("reviewText", ""), "0:00Where were you last night, then?") << r;
  EXPECT_TRUE(r.value("otherRows", false)) << r;
  EXPECT_EQ(r["otherRefused"], json({"「other.srt」は UTF-8 ではないため、書き換えずに残しました",
                                     "Hello.", true, true}))
      << r;
  ASSERT_EQ(r["translations"].size(), 3u) << r;
  const std::string ja0 = r["translations"][0], ja2 = r["translations"][1],
                    ja3 = r["translations"][2];
  // Both files as they were but for the corrected lines.
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  std::string want = replaced(film, "\r\nWhere were you last night?\r\n",
                              "\r\nWhere were you last night, then?\r\n");
  want = replaced(want, "\r\nOut where?\r\n喫茶「みどり」\r\n",
                  "\r\nOut where, then?\r\n" + ja2 + "\r\n");
  want = replaced(want, "\r\n- By the river.\r\n", "\r\nBy the river.\r\n");
  EXPECT_EQ(test::read_file(srt), want);
  EXPECT_EQ(test::read_file(dir / "media" / "talk.ja.srt"),
            "1\n00:00:00,000 --> 00:00:00,500\n" + ja0 +
                "\n\n"
                "2\n00:00:01,800 --> 00:00:02,300\n" +
                ja3 +
                "\n\n"
                "2\n00:00:01,900 --> 00:00:02,300\n川のそばよ。\n\n"
                "3\n00:00:03,020 --> 00:00:03,500\n知らない人。\n");
  EXPECT_EQ(test::read_file(dir / "media" / "other.srt"), cyrillic);
}

// A transcript holding blocks the reader skips (a spaced arrow, a zero-length cue, a note without
// a time) and a cue whose text empty lines split off its time line, with CR LF: a corrected
// sentence changes its own line and nothing else. Then another program adds a cue to the open
// file: the next correction loads the file again and says so instead of writing over it, and
// the editor opens again on that sentence with what was typed; saved then, it is written over
// the other program's text, and so is a correction of the added cue.
TEST_F(ClozeEditorTest, CorrectionKeepsTheBlocksTheReaderSkipped) {
  const std::string file =
      "1\r\n00:00:01,000 --> 00:00:02,500\r\nI like the red car.\r\n\r\n"
      "2\r\n00:00:02,600 -- > 00:00:02,900\r\n[music]\r\n\r\n"
      "3\r\n00:00:03,000 --> 00:00:05,000\r\nSee you.\r\n\r\n"
      "4\r\n00:00:05,200 --> 00:00:05,200\r\nBlink.\r\n\r\n"
      "5\r\n00:00:5,500 --> 00:00:07\r\nGood night.\r\n\r\n"
      "6\r\n00:00:07,200 --> 00:00:07,900\r\n\r\n\r\n"
      "You really don't remember\r\nthe way home?\r\n\r\n"
      "Subtitles by the class of 2025\r\n";
  dir.write("media/talk.srt", file);
  const std::string added = "\r\n7\r\n00:00:08,000 --> 00:00:09,000\r\nAdded elsewhere.\r\n";
  const std::string path = (dir / "media" / "talk.srt").string();
  json r = run(R"(
    const out = {ok: true};
    const path = )" +
               json(path).dump() +
               R"(;
    const read = async () => (await s.invoke("read_sidecar_text", {path, keepLineBreaks: true})).text;
    const correct = (i, text) => {
      hooks.openSentenceEditor(i);
      $(".sentence-editor-input").value = text;
      $(".sentence-editor-button.is-primary").click();
    };
    const english = () => $$(".audio-transcript-en").map((e) => e.textContent);
    out.rows = await until(() => $$(".audio-transcript-row").length === 4);
    correct(1, "See you soon.");
    out.written = await until(async () => (await read()).includes("See you soon."));
    out.firstWrite = await read();
    // Another program adds a cue to the file the list was read from.
    const before = await read();
    const elsewhere = before + )" +
               json(added).dump() + R"(;
    await s.invoke("write_sidecar_text", {path, contents: elsewhere, expected: before, keepLineBreaks: true});
    correct(0, "I like the blue car.");
    out.reloaded = await until(() => english().length === 5 && $(".sentence-editor-input") !== null);
    const editorRow = $(".sentence-editor").closest(".audio-transcript-row");
    out.afterReload = [english(), status(), $(".sentence-editor-input").value, editorRow.dataset.row];
    out.fileAfterReload = (await read()) === elsewhere;
    $(".sentence-editor-button.is-primary").click();
    out.savedAgain = await until(async () => (await read()).includes("I like the blue car."));
    correct(4, "Added by another program.");
    out.writtenAfter = await until(async () => (await read()).includes("Added by another program."));
    return out;
  )");
  const auto with = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  EXPECT_TRUE(r.value("rows", false)) << r;
  EXPECT_TRUE(r.value("written", false)) << r;
  EXPECT_EQ(r.value("firstWrite", ""), with(file, "See you.", "See you soon.")) << r;
  EXPECT_TRUE(r.value("reloaded", false)) << r;
  EXPECT_EQ(r["afterReload"],
            json({{"I like the red car.", "See you soon.", "Good night.",
                   "You really don't remember the way home?", "Added elsewhere."},
                  "「talk.srt」がほかのアプリで書き換えられていたため、読み込み直しました",
                  "I like the blue car.",
                  "0"}))
      << r;
  EXPECT_TRUE(r.value("fileAfterReload", false)) << r;
  EXPECT_TRUE(r.value("savedAgain", false)) << r;
  EXPECT_TRUE(r.value("writtenAfter", false)) << r;
  std::string want = with(file, "See you.", "See you soon.") + added;
  want = with(want, "red car", "blue car");
  want = with(want, "Added elsewhere.", "Added by another program.");
  EXPECT_EQ(test::read_file(dir / "media" / "talk.srt"), want);
}

}  // namespace
