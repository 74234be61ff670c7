// A transcription's cancel and its whole write of the transcript file, on the real recognition
// run: a scripted speech model where the app keeps its model, espeak-ng speech, and an ffmpeg
// whose "-version" check the test holds (the check that waits for an ffmpeg download on a
// machine without one), so a Cancel lands while the job prepares.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "platform/process.h"
#include "shell_gui/main_window_launch.h"
#include "support/whisper_test_model.h"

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

class TranscribeCancelTest : public test::MainWindowLaunch {
 protected:
  void SetUp() override {
    MainWindowLaunch::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(test::install_scripted_whisper_model(dir / "data",
                                                     "<0>| I| like| the| red| car.|<200>", 3));
    fs::create_directories(dir / "media");
    fs::create_directories(gates);
    const fs::path ffmpeg = dir.write("bin/ffmpeg", kHeldFfmpeg);
    chmod(ffmpeg.c_str(), 0755);
    speech = (dir / "media" / "speech.wav").string();
    auto said = platform::run_captured({"espeak-ng", "-w", speech, "I like the red car."});
    ASSERT_TRUE(said && said->status.success());
  }

  json run(const std::string& script) {
    const std::string prelude = std::string(test::kLaunchBasics) +
                                "const GATES = " + json(gates.string()).dump() + ";\n" + kHelpers;
    return launch(prelude + script, {speech}, "ja",
                  {"env", "PATH=" + (dir / "bin").string() + ":" + std::getenv("PATH"),
                   "GATES=" + gates.string()});
  }

  fs::path gates = dir / "gates";
  std::string speech;
};

// The learner's own subtitles beside the speech: Start (agreeing to replace them), then Cancel
// while the FFmpeg check is still out. The job ends at once and says so; once the check answers, no job is started, the
// file keeps every byte and the rows stay the learner's. The folder batch's Stop while its first
// file prepares does the same: a blank transcript file is left as it was, and none is made.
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

}  // namespace
