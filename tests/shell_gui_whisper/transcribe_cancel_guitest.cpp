// A transcription's cancel and its whole writes of the subtitle files, on the real recognition
// run: a scripted speech model where the app keeps its model, espeak-ng speech, and an ffmpeg
// whose "-version" check the test holds (the check that waits for an ffmpeg download on a
// machine without one), so a Cancel lands while the job prepares; the translation engine's
// stand-in for the Japanese file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "core/identity.h"
#include "shell_gui_whisper/spoken_sentence_launch.h"
#include "support/engine_fixture.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// "-version" waits while a gate "hold-K.csv" has no "go-K.csv" beside it; the page opens them.
// Each check touches the script, so the app's note of a working ffmpeg (kept by its file's
// stamp) does not spare the next check.
constexpr const char* kHeldFfmpeg = R"(#!/bin/sh
if [ "$1" = "-version" ]; then
  touch "$0"
  for hold in "$GATES"/hold-*.csv; do
    [ -e "$hold" ] || continue
    go="$GATES/go-${hold##*/hold-}"
    i=0
    while [ ! -e "$go" ] && [ $i -lt 3000 ]; do sleep 0.05; i=$((i + 1)); done
  done
fi
exec /usr/bin/ffmpeg "$@"
)";

// After the basics: gates, the call log and the rows.
constexpr const char* kHelpers = R"(
  const out = {ok: true};
  await until(() => document.documentElement.hasAttribute("data-started"));
  const $$ = (q) => Array.from(document.querySelectorAll(q));
  const gate = (name) => s.invoke("write_csv_file", {path: GATES + "/" + name + ".csv", contents: ""});
  const calls = async (command) => (await s.invoke("test.call_log")).filter((c) => c.command === command);
  const answered = async (command) => (await calls(command)).every((c) => c.answeredAt !== null);
  const rows = () => $$("#audio-transcript-list .audio-transcript-en").map((e) => e.textContent);
  const run = $("#audio-transcript-run");
)";

class TranscribeCancelTest : public test::SpokenSentenceLaunch {
 protected:
  void SetUp() override {
    SpokenSentenceLaunch::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(gates);
    const fs::path ffmpeg = dir.write("bin/ffmpeg", kHeldFfmpeg);
    chmod(ffmpeg.c_str(), 0755);
  }

  json run(const std::string& script, const std::vector<std::string>& env = {}) {
    const std::string prelude = std::string(test::kLaunchBasics) +
                                "const GATES = " + json(gates.string()).dump() + ";\n" + kHelpers;
    std::vector<std::string> launcher = {
        "env", "PATH=" + (dir / "bin").string() + ":" + std::getenv("PATH"),
        "GATES=" + gates.string()};
    launcher.insert(launcher.end(), env.begin(), env.end());
    return launch(prelude + script, {speech}, "ja", launcher);
  }

  fs::path gates = dir / "gates";
};

// The learner's own subtitles beside the speech: Start (agreeing to replace them), then Cancel
// while the FFmpeg check is still out. The job ends at once and says so; once the check answers, no
// job is started, the file keeps every byte and the rows stay the learner's. The folder batch's
// Stop while its first file prepares does the same: a blank transcript file is left as it was, and
// none is made.
TEST_F(TranscribeCancelTest, ACancelWhileTheJobPreparesStartsNothingAndWritesNothing) {
  const std::string own =
      "1\r\n00:00:00,200 --> 00:00:01,500\r\n<i>My own</i> line.\r\n\r\n"
      "2\r\n00:00:01,500 --> 00:00:02,500\r\nSecond <b>own</b> line.\r\n";
  dir.write("media/speech.srt", own);
  fs::copy_file(speech, dir / "media" / "three.wav");
  dir.write("media/three.srt", "\r\n");
  fs::copy_file(speech, dir / "media" / "two.wav");
  json r = run(R"(
    out.ready = await until(() => !run.disabled && rows().length === 2 && $$(".audio-playlist-item").length === 3);
    out.rowsBefore = rows();
    await gate("hold-1");
    run.click();
    await s.invoke("test.answer_confirm", {answer: true});
    $("#transcript-start").click();
    out.checking = await until(async () => (await calls("ensure_ffmpeg")).length === 1);
    $("#transcript-cancel").click();
    out.dialog = await until(() => $("#transcript-status").textContent === "キャンセルされました") &&
      [$("#transcript-overlay").hidden, $("#transcript-start").disabled, $("#job-chip").hidden];
    await gate("go-1");
    out.checked = await until(() => answered("ensure_ffmpeg"));
    // A start would follow the check's answer at once.
    await sleep(1500);
    out.startedAfterCancel = (await calls("start_transcript")).length;
    out.rowsAfterCancel = rows();
    $("#transcript-cancel").click();
    out.closed = await until(() => $("#transcript-overlay").hidden);

    run.click();
    document.querySelector("input[name=transcript-scope][value=folder]").click();
    out.note = await until(() => $("#transcript-scope-note").textContent.startsWith("まだ文字起こししていない 2件"));
    await gate("hold-2");
    $("#transcript-start").click();
    out.batchChecking = await until(async () => (await calls("ensure_ffmpeg")).length === 2);
    $("#batch-transcript-stop").click();
    out.batchEnded = await until(() => $("#batch-transcript-bar").classList.contains("is-finished"));
    // The file it was working on says it was stopped; the next one never ran.
    out.pills = $$(".audio-playlist-item").map((b) => [b.dataset.path.split("/").pop(),
        b.querySelector(".audio-playlist-item-batch")?.className ?? null, b.querySelector(".audio-playlist-item-batch")?.textContent ?? null]);
    await gate("go-2");
    out.batchChecked = await until(() => answered("ensure_ffmpeg"));
    await sleep(1500);
    out.startedAfterStop = (await calls("start_transcript")).length;
    out.chipHidden = $("#job-chip").hidden;
    out.rowsAfterStop = rows();
    return out;
  )");
  EXPECT_TRUE(r.value("ready", false)) << r;
  EXPECT_TRUE(r.value("checking", false)) << r;
  // Still open, ready for another start, no chip.
  EXPECT_EQ(r["dialog"], json({false, false, true})) << r;
  EXPECT_TRUE(r.value("checked", false)) << r;
  EXPECT_EQ(r.value("startedAfterCancel", -1), 0) << r;
  EXPECT_EQ(r["rowsAfterCancel"], r["rowsBefore"]) << r;
  EXPECT_TRUE(r.value("closed", false)) << r;
  EXPECT_TRUE(r.value("note", false)) << r;
  EXPECT_TRUE(r.value("batchChecking", false)) << r;
  EXPECT_TRUE(r.value("batchEnded", false)) << r;
  EXPECT_EQ(r["pills"], json({{"speech.wav", nullptr, nullptr},
                              {"three.wav", "audio-playlist-item-batch is-stopped", "中止済み"},
                              {"two.wav", "audio-playlist-item-batch is-queued", "待ち"}}))
      << r;
  EXPECT_TRUE(r.value("batchChecked", false)) << r;
  EXPECT_EQ(r.value("startedAfterStop", -1), 0) << r;
  EXPECT_TRUE(r.value("chipHidden", false)) << r;
  EXPECT_EQ(r["rowsAfterStop"], r["rowsBefore"]) << r;
  EXPECT_EQ(test::read_file(dir / "media" / "speech.srt"), own);
  EXPECT_EQ(test::read_file(dir / "media" / "three.srt"), "\r\n");
  EXPECT_FALSE(fs::exists(dir / "media" / "two.srt"));
}

// The chip's Stop pressed as the job's result arrives (the back end had already finished): the
// result is dropped, nothing is shown or written, and the page says the job was cancelled.
TEST_F(TranscribeCancelTest, AResultArrivingAfterAStopIsDropped) {
  json r = run(R"(
    out.ready = await until(() => !run.disabled);
    // Heard before the page's own listener, which the dialog's first opening adds.
    const heard = [];
    await s.listen("transcript-progress", (e) => {
      if (e.payload?.done !== true) return;
      heard.push([Array.isArray(e.payload.segments) && e.payload.segments.length, $("#job-chip").hidden]);
      $("#job-chip-stop")?.click();
    });
    run.click();
    $("#transcript-start").click();
    out.ended = await until(() => heard.length === 1 && $("#job-chip").hidden && !run.disabled);
    out.heard = heard;
    out.said = await until(() => status() === "キャンセルされました");
    out.cancels = await until(async () => (await calls("cancel_transcript")).length === 1 && await answered("cancel_transcript"));
    // Nothing comes later either.
    await sleep(1000);
    out.rows = rows();
    return out;
  )");
  EXPECT_TRUE(r.value("ready", false)) << r;
  EXPECT_TRUE(r.value("ended", false)) << r;
  // The result held the sentence, and the chip with its Stop was still up when it came.
  EXPECT_EQ(r["heard"], json({{1, false}})) << r;
  EXPECT_TRUE(r.value("said", false)) << r;
  EXPECT_TRUE(r.value("cancels", false)) << r;
  EXPECT_EQ(r["rows"], json::array()) << r;
  EXPECT_FALSE(fs::exists(dir / "media" / "speech.srt"));
}

// The transcript file a job will write: another program saves one while the job prepares, and
// the result asks before replacing it; the learner says no, and the file and the rows are that
// program's. A file too large to read, which the learner said to replace, is replaced.
TEST_F(TranscribeCancelTest, TheResultReplacesOnlyWhatTheLearnerAgreedTo) {
  const std::string theirs = "1\n00:00:00,000 --> 00:00:01,000\nTheir own line.\n";
  const std::string big = (dir / "media" / "big.wav").string();
  fs::copy_file(speech, big);
  dir.write("media/big.srt", std::string(9 * 1024 * 1024, 'a'));
  json r = run(R"(
    out.ready = await until(() => !run.disabled);
    const asked = [];
    const confirm = window.confirm;
    window.confirm = (message) => (asked.push(message), confirm.call(window, message));
    await gate("hold-1");
    run.click();
    $("#transcript-start").click();
    out.checking = await until(async () => (await calls("ensure_ffmpeg")).length === 1);
    await s.invoke("write_sidecar_text", {path: )" +
               json((dir / "media" / "speech.srt").string()).dump() + R"(, contents: )" +
               json(theirs).dump() + R"(});
    await s.invoke("test.answer_confirm", {answer: false});
    await gate("go-1");
    out.asked = await until(() => asked.length === 1) && asked.slice();
    out.rows = await until(() => rows().length === 1 && rows()[0] === "Their own line.");

    await s.emit("open-files", [)" +
               json(big).dump() + R"(]);
    await until(() => decodeURIComponent($("#video").currentSrc).endsWith("big.wav") && !run.disabled);
    // The language is stored now: the button starts at once on a file without sentences.
    await s.invoke("test.answer_confirm", {answer: true});
    run.click();
    out.bigRows = await until(() => rows().length === 1 && rows()[0] === "I like the red car.");
    out.chipHidden = await until(() => $("#job-chip").hidden);
    out.askedBig = asked.slice(1);
    const readText = async (path) => {
      try {
        return (await s.invoke("read_sidecar_text", {path})).text ?? "";
      } catch {
        return "";
      }
    };
    out.bigWritten = await until(async () => (await readText()" +
               json((dir / "media" / "big.srt").string()).dump() +
               R"()).includes("I like the red car."));
    return out;
  )");
  EXPECT_TRUE(r.value("ready", false)) << r;
  EXPECT_TRUE(r.value("checking", false)) << r;
  EXPECT_EQ(r["asked"],
            json({"「speech.srt」はほかのアプリで書き換えられています。置き換えますか？"}))
      << r;
  EXPECT_TRUE(r.value("rows", false)) << r;
  EXPECT_EQ(test::read_file(dir / "media" / "speech.srt"), theirs);
  EXPECT_TRUE(r.value("bigRows", false)) << r;
  EXPECT_TRUE(r.value("chipHidden", false)) << r;
  EXPECT_TRUE(r.value("bigWritten", false)) << r;
  EXPECT_EQ(r["askedBig"],
            json({"「big.srt」は字幕として読めません。文字起こしの結果で置き換えますか？"}))
      << r;
  EXPECT_TRUE(std::regex_match(
      test::read_file(dir / "media" / "big.srt"),
      std::regex("1\n00:00:00,000 --> 00:00:0[0-2],\\d{3}\nI like the red car\\.\n")))
      << test::read_file(dir / "media" / "big.srt").substr(0, 200);
}

// Subtitle files the result can't go into as they are (not UTF-8): the learner is asked before
// any work, as for a file that can't be read. The transcript: a Windows-1252 "café" beside the
// speech. Answered no, nothing runs (no check, no FFmpeg, no job) and the rows stay. With the
// Japanese translation on, the Japanese file (CP932) is asked about too, before any work: the
// transcript answered yes and the Japanese file no, the job runs and replaces the transcript,
// nothing is translated, and the Japanese file keeps every byte; its line, paired with the new
// sentence, is said to be made for the earlier sentences, also when the file is opened again. A
// second file's CP932 Japanese file answered yes is replaced by the translation. Each time, what
// is said is what the files show when opened again.
TEST_F(TranscribeCancelTest, AResultTheFileCantTakeAsksBeforeAnyWork) {
  test::install_engine_standin(dir / "data" / config::kToolsFolderName / "live-translate");
  fs::create_directories(dir / "home");
  const std::string cafe = "1\r\n00:00:00,000 --> 00:00:01,500\r\nA caf\xE9 au lait.\r\n";
  const std::string sjis =
      "1\r\n00:00:00,000 --> 00:00:01,500\r\n\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\x81\x42\r\n";
  dir.write("media/speech.srt", cafe);
  dir.write("media/speech.ja.srt", sjis);
  const std::string two = (dir / "media" / "two.wav").string();
  fs::copy_file(speech, two);
  dir.write("media/two.ja.srt", sjis);
  json r = run(R"(
    const TWO = )" +
                   json(two).dump() + R"(;
    const SPEECH = )" +
                   json(speech).dump() + R"(;
    const said = statusSaid();
    const ja = () => $$("#audio-transcript-list .audio-transcript-line").map((l) => l.querySelector(".audio-transcript-ja")?.textContent ?? "");
    const playing = (path) => decodeURIComponent($("#video").currentSrc).endsWith(path.split("/").pop());
    const open = async (path, n) => {
      await s.emit("open-files", [path]);
      return until(() => playing(path) && rows().length === n && !run.disabled);
    };
)" + test::kRecordConfirms + R"(
    const log = async () => (await s.invoke("test.call_log")).map((c) => c.command);
    const notes = () => $("#transcript-panel-note").hidden ? [] : $("#transcript-panel-note").textContent.split("\n");
    // The dialog, opened as the learner opens it with sentences listed; it checks what a job needs
    // as it opens: only what follows counts.
    const openDialog = async () => {
      const opening = (await log()).length;
      run.dispatchEvent(new MouseEvent("contextmenu", {bubbles: true, cancelable: true}));
      return await until(() => !$("#transcript-overlay").hidden) &&
        await until(async () => (await log()).slice(opening).includes("check_transcript_ready"));
    };
    const work = ["check_transcript_ready", "ensure_ffmpeg", "start_transcript", "translate_texts"];
    const worked = async (from) => (await log()).slice(from).filter((c) => work.includes(c));
    // The work asked of the back end since `from` before the time `at`.
    const workedBefore = async (from, at) => (await s.invoke("test.call_log")).slice(from)
      .filter((c) => work.includes(c.command) && c.dispatchedAt < at).map((c) => c.command);
    // Start with the Japanese translation on, the questions answered in turn; the call log's
    // length before it.
    const startTranslating = async (answers) => {
      $("input[name=transcript-translate][value=on]").click();
      const from = (await log()).length;
      said.length = 0;
      await s.invoke("test.answer_confirm", {answers});
      $("#transcript-start").click();
      return from;
    };

    out.ready = await until(() => rows().length === 1 && ja()[0] === "こんにちは。" && !run.disabled && notes().length === 2);
    out.first = rows();
    out.firstNotes = notes();
    out.dialog = await openDialog();
    let before = (await log()).length;
    await s.invoke("test.answer_confirm", {answer: false});
    $("#transcript-start").click();
    await until(async () => asked.length > 0 || (await worked(before)).length > 0);
    // A start would follow the answer at once.
    await sleep(1500);
    out.declined = [asked.slice(), await worked(before), $("#transcript-overlay").hidden, $("#job-chip").hidden, rows(), ja()];
    $("#transcript-cancel").click();
    await until(() => $("#transcript-overlay").hidden);

    out.dialogAgain = await openDialog();
    before = await startTranslating([true, false]);
    out.askedBoth = await until(() => asked.length === 3);
    out.workedBeforeAnswers = await workedBefore(before, answeredAt[2]);
    out.transcribed = await until(() => rows().length === 1 && rows()[0] === "I like the red car.");
    // The kept Japanese line shows with the new sentence, as it will when the file is opened again.
    out.keptShown = await until(() => ja()[0] === "こんにちは。" && notes().length === 2);
    // A translation would follow at once.
    await sleep(1500);
    out.afterJapaneseNo = [asked.slice(1), await worked(before), said.slice(), rows(), ja(), notes()];

    out.twoOpen = await open(TWO, 0);
    out.twoDialog = await openDialog();
    before = await startTranslating([true]);
    out.twoTranslated = await until(() => rows().length === 1 && ja()[0] !== "" && ja()[0] !== "こんにちは。");
    out.twoReady = await until(() => said.includes("日本語訳ができました"));
    out.twoWorkedBeforeAnswer = await workedBefore(before, answeredAt[3]);
    out.twoAfter = [asked.slice(3), await worked(before), said.slice(), rows(), ja(), notes()];

    out.speechAgain = await open(SPEECH, 1) && await until(() => notes().length === 2) && [rows(), ja(), notes()];
    out.twoAgain = await open(TWO, 1) && await until(() => ja()[0] !== "") && [rows(), ja(), notes()];

    // A result whose write fails is said not to be saved, never finished.
    out.failOpen = await open(SPEECH, 1) && await openDialog();
    await s.invoke("test.fail_next", {command: "write_sidecar_text", message: "The disk is full"});
    said.length = 0;
    await s.invoke("test.answer_confirm", {answer: true});
    $("#transcript-start").click();
    out.unsaved = await until(() => said.some((t) => t.startsWith("文字起こしの結果は保存されていません"))) &&
      await until(() => $("#job-chip").hidden);
    await sleep(1000);
    out.unsavedSaid = said.slice();
    return out;
  )",
               {"HOME=" + (dir / "home").string(),
                "MIRAVANE_TEST_TRANSLATION_PORT=" + std::to_string(test::free_loopback_port())});
  EXPECT_TRUE(r.value("ready", false)) << r;
  EXPECT_EQ(r["first"], json({"A caf\uFFFD au lait."})) << r;
  const json cp932_note =
      "「speech.ja.srt」は Shift_JIS（CP932）の字幕として読みました。書き換えはしません";
  EXPECT_EQ(
      r["firstNotes"],
      json({cp932_note,
            "「speech.srt」は UTF-8 ではないため、読めない文字を置き換えて表示しています。確かめず"
            "に書き換えることはしません"}))
      << r;
  EXPECT_TRUE(r.value("dialog", false)) << r;
  const json srt_question =
      "「speech.srt」は UTF-8 ではないため、文字起こしの結果を書き込めません。文字起こしの結果で"
      "置き換えますか？";
  const json ja_question =
      "「{0}」は UTF-8 ではないため、訳した内容を書き込めません。訳した内容で置き換えますか？";
  const auto ja_asked = [&](const std::string& name) {
    std::string q = ja_question.get<std::string>();
    q.replace(q.find("{0}"), 3, name);
    return json(q);
  };
  // Asked, nothing ran, the dialog stays open, the rows are the file's.
  EXPECT_EQ(r["declined"],
            json({{srt_question}, json::array(), false, true, r["first"], {"こんにちは。"}}))
      << r;

  EXPECT_TRUE(r.value("dialogAgain", false)) << r;
  EXPECT_TRUE(r.value("askedBoth", false)) << r;
  // Both questions came before any work.
  EXPECT_EQ(r["workedBeforeAnswers"], json::array()) << r;
  EXPECT_TRUE(r.value("transcribed", false)) << r;
  EXPECT_TRUE(r.value("keptShown", false)) << r;
  const json earlier_note =
      "「speech.ja.srt」は前の文字起こしの文に合わせて作られた訳です。"
      "今の文とは合わないことがあります";
  const auto count = [](const json& list, const char* text) {
    return std::count(list.begin(), list.end(), json(text));
  };
  const json& no = r["afterJapaneseNo"];
  EXPECT_EQ(no[0], json({srt_question, ja_asked("speech.ja.srt")})) << r;
  // The job ran; no line was translated.
  EXPECT_EQ(count(no[1], "start_transcript"), 1) << r;
  EXPECT_EQ(count(no[1], "translate_texts"), 0) << r;
  EXPECT_EQ(count(no[2], "文字起こしが完了しました"), 1) << r;
  EXPECT_EQ(count(no[2], "日本語訳ができました"), 0) << r;
  EXPECT_EQ(no[3], json({"I like the red car."})) << r;
  EXPECT_EQ(no[4], json({"こんにちは。"})) << r;
  EXPECT_EQ(no[5], json({cp932_note, earlier_note})) << r;

  EXPECT_TRUE(r.value("twoOpen", false)) << r;
  EXPECT_TRUE(r.value("twoDialog", false)) << r;
  EXPECT_TRUE(r.value("twoTranslated", false)) << r;
  EXPECT_TRUE(r.value("twoReady", false)) << r;
  const json& yes = r["twoAfter"];
  EXPECT_EQ(yes[0], json({ja_asked("two.ja.srt")})) << r;
  EXPECT_EQ(r["twoWorkedBeforeAnswer"], json::array()) << r;
  EXPECT_EQ(yes[5], json::array()) << r;
  EXPECT_EQ(count(yes[1], "start_transcript"), 1) << r;
  EXPECT_EQ(count(yes[1], "translate_texts"), 1) << r;
  EXPECT_EQ(count(yes[2], "文字起こしが完了しました"), 1) << r;
  EXPECT_EQ(yes[3], json({"I like the red car."})) << r;

  // Read again, each file shows what was said: the new transcript with the Japanese file kept (and
  // what it was made for), the translation written.
  EXPECT_EQ(r["speechAgain"],
            json({{"I like the red car."}, {"こんにちは。"}, {cp932_note, earlier_note}}))
      << r;
  EXPECT_EQ(r["twoAgain"], json({{"I like the red car."}, yes[4], json::array()})) << r;
  EXPECT_TRUE(std::regex_match(
      test::read_file(dir / "media" / "speech.srt"),
      std::regex("1\n00:00:00,000 --> 00:00:0[0-2],\\d{3}\nI like the red car\\.\n")))
      << test::read_file(dir / "media" / "speech.srt");
  EXPECT_EQ(test::read_file(dir / "media" / "speech.ja.srt"), sjis);
  const std::string two_ja = test::read_file(dir / "media" / "two.ja.srt");
  EXPECT_NE(two_ja.find(yes[4][0].get<std::string>()), std::string::npos) << two_ja;
  EXPECT_TRUE(fs::exists(dir / "media" / "two.srt"));

  EXPECT_TRUE(r.value("failOpen", false)) << r;
  EXPECT_TRUE(r.value("unsaved", false)) << r;
  EXPECT_EQ(count(r["unsavedSaid"], "文字起こしの結果は保存されていません: The disk is full"), 1)
      << r;
  EXPECT_EQ(count(r["unsavedSaid"], "文字起こしが完了しました"), 0) << r;
}

// A folder batch with the Japanese translation over two files without a transcript, each beside
// a Japanese file in CP932 that the translation can't go into: both questions come before any
// file's work, one after the other, and each answer goes to its file, asked once. The first,
// answered yes, is transcribed and its Japanese file replaced by the translation; the second,
// answered no, is transcribed, skipped with its reason, and its Japanese file keeps every byte,
// said to be made for the earlier sentences when it is opened again. The file open has its own
// Japanese lines and is left out.
TEST_F(TranscribeCancelTest, AFolderBatchAsksEveryQuestionBeforeAnyWork) {
  test::install_engine_standin(dir / "data" / config::kToolsFolderName / "live-translate");
  fs::create_directories(dir / "home");
  // Japanese lines of its own: three with kana, as a file must hold for them to read as such.
  const std::string own =
      "1\n00:00:00,000 --> 00:00:00,500\nHello.\nこんにちは。\n\n"
      "2\n00:00:00,500 --> 00:00:01,000\nSee you.\nまたね。\n\n"
      "3\n00:00:01,000 --> 00:00:01,500\nThanks.\nありがとう。\n";
  const std::string sjis =
      "1\r\n00:00:00,000 --> 00:00:01,500\r\n\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\x81\x42\r\n";
  dir.write("media/speech.srt", own);
  for (const char* name : {"one", "two"}) {
    fs::copy_file(speech, dir / "media" / (std::string(name) + ".wav"));
    dir.write("media/" + std::string(name) + ".ja.srt", sjis);
  }
  json r = run(R"(
    const TWO = )" + json((dir / "media" / "two.wav").string()).dump() +
                   R"(;
    const ja = () => $$("#audio-transcript-list .audio-transcript-line").map((l) => l.querySelector(".audio-transcript-ja")?.textContent ?? "");
    const notes = () => $("#transcript-panel-note").hidden ? [] : $("#transcript-panel-note").textContent.split("\n");
)" + test::kRecordConfirms + R"(
    out.ready = await until(() => !run.disabled && rows().length === 3 && ja()[0] === "こんにちは。" && $$(".audio-playlist-item").length === 3);
    run.dispatchEvent(new MouseEvent("contextmenu", {bubbles: true, cancelable: true}));
    out.dialog = await until(() => !$("#transcript-overlay").hidden);
    $("input[name=transcript-translate][value=on]").click();
    $("input[name=transcript-scope][value=folder]").click();
    out.note = await until(() => $("#transcript-scope-note").textContent.startsWith("まだ文字起こししていない 2件"));
    const from = (await s.invoke("test.call_log")).length;
    await s.invoke("test.answer_confirm", {answers: [true, false]});
    $("#transcript-start").click();
    out.finished = await until(() => $("#batch-transcript-bar").classList.contains("is-finished"));
    const work = ["ensure_ffmpeg", "start_transcript", "translate_texts", "write_sidecar_text"];
    const worked = (await s.invoke("test.call_log")).slice(from).filter((c) => work.includes(c.command));
    out.workedBeforeAnswers = worked.filter((c) => !(c.dispatchedAt > answeredAt[1])).map((c) => c.command);
    out.worked = worked.map((c) => c.command);
    out.asked = asked.slice();
    out.pills = $$(".audio-playlist-item").map((b) => {
      const pill = b.querySelector(".audio-playlist-item-batch");
      return [b.dataset.path.split("/").pop(), pill?.className ?? null, pill?.title ?? null];
    });
    await s.emit("open-files", [TWO]);
    out.twoAgain = await until(() => decodeURIComponent($("#video").currentSrc).endsWith("/two.wav") &&
                                     rows().length === 1 && notes().length === 2) && [rows(), ja(), notes()];
    return out;
  )",
               {"HOME=" + (dir / "home").string(),
                "MIRAVANE_TEST_TRANSLATION_PORT=" + std::to_string(test::free_loopback_port())});
  EXPECT_TRUE(r.value("ready", false)) << r;
  EXPECT_TRUE(r.value("dialog", false)) << r;
  EXPECT_TRUE(r.value("note", false)) << r;
  EXPECT_TRUE(r.value("finished", false)) << r;
  const auto ja_question = [](const std::string& name) {
    return json("「" + name +
                "」は UTF-8 ではないため、訳した内容を書き込めません。訳した内容で置き換えますか？");
  };
  EXPECT_EQ(r["asked"], json({ja_question("one.ja.srt"), ja_question("two.ja.srt")})) << r;
  EXPECT_EQ(r["workedBeforeAnswers"], json::array()) << r;
  // Each file transcribed; only the first translated.
  EXPECT_EQ(r["worked"], json({"ensure_ffmpeg", "start_transcript", "write_sidecar_text",
                               "translate_texts", "write_sidecar_text", "ensure_ffmpeg",
                               "start_transcript", "write_sidecar_text"}))
      << r;
  EXPECT_EQ(r["pills"], json({{"one.wav", "audio-playlist-item-batch is-done", ""},
                              {"speech.wav", nullptr, nullptr},
                              {"two.wav", "audio-playlist-item-batch is-skipped",
                               "「two.ja.srt」を残したため、訳していません"}}))
      << r;
  EXPECT_EQ(r["twoAgain"],
            json({{"I like the red car."},
                  {"こんにちは。"},
                  {"「two.ja.srt」は Shift_JIS（CP932）の字幕として読みました。書き換えはしません",
                   "「two.ja.srt」は前の文字起こしの文に合わせて作られた訳です。"
                   "今の文とは合わないことがあります"}}))
      << r;
  const std::regex transcript("1\n00:00:00,000 --> 00:00:0[0-2],\\d{3}\nI like the red car\\.\n");
  for (const char* name : {"one.srt", "two.srt"}) {
    EXPECT_TRUE(std::regex_match(test::read_file(dir / "media" / name), transcript)) << name;
  }
  EXPECT_TRUE(std::regex_match(
      test::read_file(dir / "media" / "one.ja.srt"),
      std::regex("1\n00:00:00,000 --> 00:00:0[0-2],\\d{3}\n訳:I like the red car\\.\n")))
      << test::read_file(dir / "media" / "one.ja.srt");
  EXPECT_EQ(test::read_file(dir / "media" / "two.ja.srt"), sjis);
  EXPECT_EQ(test::read_file(dir / "media" / "speech.srt"), own);
}

}  // namespace
