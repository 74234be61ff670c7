// The transcription dialog on the real recognition run: espeak-ng speech opened at start-up, a
// scripted speech model where the app keeps its model, the dialog's start button, the rows and
// the transcript file beside the audio.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "config/identity.h"
#include "platform/process.h"
#include "shell_gui/main_window_launch.h"
#include "support/whisper_test_model.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

class TranscribeDialogTest : public test::MainWindowLaunch {
 protected:
  void SetUp() override {
    MainWindowLaunch::SetUp();
    if (IsSkipped()) return;
    const fs::path model = dir / "data" / config::kIdentifier / "whisper" / "ggml-large-v3-turbo.bin";
    fs::create_directories(model.parent_path());
    ASSERT_TRUE(test::write_scripted_whisper_model(model, "<0>| I| like| the| red| car.|<200>", 3));
    fs::create_directories(dir / "media");
    speech = (dir / "media" / "speech.wav").string();
    auto said = platform::run_captured({"espeak-ng", "-w", speech, "I like the red car."});
    ASSERT_TRUE(said && said->status.success());
  }

  std::string speech;
};

TEST_F(TranscribeDialogTest, StartFromTheDialogShowsRowsAndWritesTheTranscript) {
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
  EXPECT_TRUE(std::regex_match(test::read_file(dir / "media" / "speech.srt"),
                               std::regex("1\n00:00:00,000 --> 00:00:0[0-2],\\d{3}\nI like the red car\\.\n")))
      << test::read_file(dir / "media" / "speech.srt");
}

}  // namespace
