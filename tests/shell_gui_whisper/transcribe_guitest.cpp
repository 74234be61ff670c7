// The transcription dialog on the real recognition run: espeak-ng speech opened at start-up, a
// scripted speech model where the app keeps its model, the dialog's start button, the rows and
// the transcript file beside the audio.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "shell_gui_whisper/spoken_sentence_launch.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

using TranscribeDialogTest = test::SpokenSentenceLaunch;

// A transcript file there that can't be read (not UTF-8, its arrows written apart) is named in
// the dialog and, once the learner agrees, replaced by the result.
TEST_F(TranscribeDialogTest, StartFromTheDialogShowsRowsAndWritesTheTranscript) {
  dir.write("media/speech.srt", "1\n00:00:01,000 - > 00:00:02,000\nCaf\xE9 au lait.\n");
  json r = launch(std::string(test::kLaunchBasics) + R"(
    const out = {ok: true};
    await until(() => document.documentElement.hasAttribute("data-started"));
    const run = $("#audio-transcript-run");
    out.ready = await until(() => !$("#audio-stage").hidden && !run.disabled);
    // Without a stored language the button opens the dialog and waits for a start.
    run.click();
    out.open = !$("#transcript-overlay").hidden;
    out.language = document.querySelector("input[name=transcript-language]:checked").value;
    out.translate = document.querySelector("input[name=transcript-translate]:checked").value;
    out.status = $("#transcript-status").textContent;
    out.existing = (await until(() => !$("#transcript-existing-note").hidden)) && $("#transcript-existing-note").textContent;
    await s.invoke("test.answer_confirm", {answer: true});
    const chipTexts = new Set();
    const watch = new MutationObserver(() => { if (!$("#job-chip").hidden) chipTexts.add($("#job-chip-text").textContent); });
    watch.observe($("#job-chip"), { subtree: true, childList: true, characterData: true, attributes: true });
    $("#transcript-start").click();
    out.closedAfterStart = await until(() => $("#transcript-overlay").hidden);
    out.rows = await until(() => document.querySelectorAll("#audio-transcript-list .audio-transcript-row").length > 0);
    out.chipHidden = await until(() => $("#job-chip").hidden);
    watch.disconnect();
    out.rowTexts = [...document.querySelectorAll("#audio-transcript-list .audio-transcript-en")].map((e) => e.textContent);
    out.chipTexts = [...chipTexts];
    out.storedLanguage = localStorage.getItem("videoplayer.transcriptLanguage.v1");
    out.emptyHidden = $("#audio-transcript-empty").hidden;
    out.runEnabled = !run.disabled;
    return out;
  )",
                  {speech});
  EXPECT_TRUE(r.value("ready", false)) << r;
  EXPECT_TRUE(r.value("open", false)) << r;
  EXPECT_EQ(r.value("language", ""), "en") << r;
  EXPECT_EQ(r.value("translate", ""), "off") << r;
  EXPECT_EQ(r.value("status", ""), "言語を選んで開始してください") << r;
  EXPECT_EQ(r.value("existing", ""), "「speech.srt」がありますが、字幕として読めません") << r;
  EXPECT_TRUE(r.value("closedAfterStart", false)) << r;
  EXPECT_TRUE(r.value("rows", false)) << r;
  EXPECT_TRUE(r.value("chipHidden", false)) << r;
  EXPECT_EQ(r["rowTexts"], json::array({"I like the red car."})) << r;
  bool saw_chip = false;
  for (const auto& t : r["chipTexts"]) {
    const std::string s = t.get<std::string>();
    if (s.starts_with("文字起こし") || s == "文字起こしを準備しています…") saw_chip = true;
  }
  EXPECT_TRUE(saw_chip) << r;
  EXPECT_EQ(r.value("storedLanguage", ""), "en") << r;
  EXPECT_TRUE(r.value("emptyHidden", false)) << r;
  EXPECT_TRUE(r.value("runEnabled", false)) << r;
  // One block; its end is where the recogniser put it within the speech.
  EXPECT_TRUE(std::regex_match(
      test::read_file(dir / "media" / "speech.srt"),
      std::regex("1\n00:00:00,000 --> 00:00:0[0-2],\\d{3}\nI like the red car\\.\n")))
      << test::read_file(dir / "media" / "speech.srt");
}

// The folder scope: each file without a transcript in turn, its state beside its name, the bar
// green at the end and gone a few seconds later. A file whose transcript file is there but can't
// be read (its times written with full-width commas) is passed over and named, and its file left
// as it was.
TEST_F(TranscribeDialogTest, FolderBatchTranscribesEachFileInTurn) {
  const std::string second = (dir / "media" / "second.wav").string();
  fs::copy_file(speech, second);
  fs::copy_file(speech, dir / "media" / "third.wav");
  const std::string unreadable =
      "1\n00:00:01\xEF\xBC\x8C"
      "000 --> 00:00:02\xEF\xBC\x8C"
      "000\nKept as it is.\n";
  dir.write("media/third.srt", unreadable);
  json r = launch(std::string(test::kLaunchBasics) + R"(
    const out = {ok: true};
    await until(() => document.documentElement.hasAttribute("data-started"));
    const run = $("#audio-transcript-run");
    out.ready = await until(() => !run.disabled && document.querySelectorAll(".audio-playlist-item").length === 3);
    run.click();
    out.scopeShown = !$("#transcript-scope-fieldset").hidden;
    document.querySelector("input[name=transcript-scope][value=folder]").click();
    out.note = await until(() => $("#transcript-scope-note").textContent.startsWith("まだ文字起こししていない 2件"));
    out.passedOver = $("#transcript-scope-note").textContent.split("\n").slice(1);
    const texts = new Set();
    const pills = new Set();
    const watch = new MutationObserver(() => {
      texts.add($("#batch-transcript-text").textContent);
      for (const p of document.querySelectorAll(".audio-playlist-item-batch")) pills.add(p.className + ":" + p.textContent);
    });
    watch.observe(document.body, { subtree: true, childList: true, characterData: true });
    $("#transcript-start").click();
    out.closed = await until(() => $("#transcript-overlay").hidden);
    out.finished = await until(() => $("#batch-transcript-bar").classList.contains("is-finished"));
    watch.disconnect();
    out.endText = $("#batch-transcript-text").textContent;
    out.endFill = $("#batch-transcript-fill").style.width;
    out.endPills = [...document.querySelectorAll(".audio-playlist-item-batch")].map((p) => p.className);
    out.texts = [...texts];
    out.pills = [...pills];
    out.rows = [...document.querySelectorAll("#audio-transcript-list .audio-transcript-en")].map((e) => e.textContent);
    out.hidden = await until(() => $("#batch-transcript-bar").hidden);
    out.pillsAfter = document.querySelectorAll(".audio-playlist-item-batch").length;
    return out;
  )",
                  {speech});
  EXPECT_TRUE(r.value("ready", false)) << r;
  EXPECT_TRUE(r.value("scopeShown", false)) << r;
  EXPECT_TRUE(r.value("note", false)) << r;
  EXPECT_EQ(r["passedOver"], json({"字幕ファイルを読めないため、飛ばします: third.srt"})) << r;
  EXPECT_TRUE(r.value("closed", false)) << r;
  EXPECT_TRUE(r.value("finished", false)) << r;
  EXPECT_EQ(r.value("endText", ""), "一括文字起こし 2/2") << r;
  EXPECT_EQ(r.value("endFill", ""), "100%") << r;
  EXPECT_EQ(r["endPills"],
            json::array({"audio-playlist-item-batch is-done", "audio-playlist-item-batch is-done"}))
      << r;
  // Both files were worked on, one after the other, and waited their turn.
  auto saw = [&](const json& list, const std::string& part) {
    for (const auto& t : list) {
      if (t.get<std::string>().find(part) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(saw(r["texts"], ": second.wav")) << r;
  EXPECT_TRUE(saw(r["texts"], ": speech.wav")) << r;
  EXPECT_TRUE(saw(r["pills"], "is-queued:")) << r;
  EXPECT_TRUE(saw(r["pills"], "is-running:")) << r;
  EXPECT_EQ(r["rows"], json::array({"I like the red car."})) << r;
  EXPECT_TRUE(r.value("hidden", false)) << r;
  EXPECT_EQ(r.value("pillsAfter", -1), 0) << r;
  for (const char* name : {"speech.srt", "second.srt"}) {
    EXPECT_NE(test::read_file(dir / "media" / name).find("\nI like the red car.\n"),
              std::string::npos)
        << name;
  }
  EXPECT_EQ(test::read_file(dir / "media" / "third.srt"), unreadable);
}

}  // namespace
