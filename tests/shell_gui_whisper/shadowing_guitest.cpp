// The shadowing score card on the real recognition run: a sentence from the transcript beside an
// audio file, WebKit's stand-in microphone (a tone), a scripted speech model that hears "I like
// the car." in any clip, and the score the card shows; without a microphone the card says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "shell_gui/main_window_launch.h"
#include "support/media_fixture.h"
#include "support/whisper_test_model.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// The card of the first sentence, opened from its row (the row's own button belongs to the
// sentence tools), with its record button pressed.
constexpr const char* kOpenCardAndRecord = R"(
  const v = $("#video");
  const out = {ok: true};
  out.ready = await until(() => v.readyState >= 1 && $$(".audio-transcript-row").length === 1);
  const row = $(".audio-transcript-row");
  hooks.openScoreCard(0, row);
  const card = $(".study-card");
  out.title = $(".study-card-title").textContent;
  out.sentence = $(".study-card-sentence").textContent;
  out.modes = $$(".study-card-modes button").map((b) => [b.textContent, b.getAttribute("aria-pressed")]);
  out.inWindow = (() => {
    const r = card.getBoundingClientRect();
    return r.left >= 8 && r.top >= 8 && r.right <= innerWidth - 8 && r.bottom <= innerHeight - 8;
  })();
  const statuses = [];
  const watch = new MutationObserver(() => statuses.push($(".study-card-status").textContent));
  watch.observe($(".study-card-status"), { childList: true, characterData: true, subtree: true });
  const record = $(".study-card-button.is-primary");
  record.click();
)";

class ShadowingCardTest : public test::MainWindowLaunch {
 protected:
  void SetUp() override {
    MainWindowLaunch::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(test::install_scripted_whisper_model(dir / "data", " I| like| the| car.", 4));
    fs::create_directories(dir / "media");
    audio = (dir / "media" / "sentence.wav").string();
    ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "sine=frequency=330:duration=4", audio}));
    dir.write("media/sentence.srt", "1\n00:00:00,500 --> 00:00:02,500\nI like the red car\n");
  }

  std::string audio;
};

TEST_F(ShadowingCardTest, StandInMicrophoneTakeIsScoredWordByWord) {
  json r = launch(std::string(test::kLaunchBasics) + test::kPageHooks + kOpenCardAndRecord + R"(
    out.recording = await until(() => record.textContent === "■ 止めて採点");
    // Stops by itself once the sentence and its margin are over, then scores.
    out.scored = await until(() => $(".shadow-score") !== null || (record.textContent === "● もう一度録音" && !record.disabled));
    watch.disconnect();
    out.statuses = statuses;
    out.score = $(".shadow-score")?.textContent ?? null;
    out.unit = $(".shadow-score-unit")?.textContent ?? null;
    out.comment = $(".shadow-score-comment")?.textContent ?? null;
    out.words = $$(".shadow-words span").map((s) => [s.textContent, s.className]);
    out.details = $$(".shadow-detail").map((d) => d.textContent);
    out.hearShown = !$$(".study-card-actions button")[2].hidden;
    out.button = [record.textContent, record.disabled];
    out.status = [$(".study-card-status").textContent, $(".study-card-status").hidden];
    // The page gets the microphone alone: a camera is refused, with or without sound.
    const ask = (c) => navigator.mediaDevices.getUserMedia(c).then((m) => { m.getTracks().forEach((t) => t.stop()); return "granted"; }, (e) => e.name);
    out.capture = [await ask({audio: true}), await ask({video: true}), await ask({audio: true, video: true})];
    // Escape's slot closes the card and answers that it did; a second time there is none.
    out.closed = [page.closeScoreCard(), page.closeScoreCard(), $(".study-card") === null];
    return out;
  )",
                  {audio}, "ja", {"env", "MIRAVANE_TEST_MOCK_CAPTURE=1"});
  EXPECT_TRUE(r.value("ready", false)) << r;
  EXPECT_EQ(r.value("title", ""), "シャドーイング採点") << r;
  EXPECT_EQ(r.value("sentence", ""), "I like the red car") << r;
  EXPECT_TRUE(r.value("inWindow", false)) << r;
  EXPECT_TRUE(r.value("recording", false)) << r;
  EXPECT_TRUE(r.value("scored", false)) << r;
  EXPECT_EQ(r["score"], "80") << r;
  EXPECT_EQ(r["unit"], "点") << r;
  EXPECT_EQ(r["comment"], "よくできています") << r;
  EXPECT_EQ(r["words"], json::parse(R"([["I","shadow-ok"],["like","shadow-ok"],["the","shadow-ok"],
                                        ["red","shadow-miss"],["car","shadow-ok"]])"))
      << r;
  ASSERT_TRUE(r["details"].is_array() && !r["details"].empty()) << r;
  EXPECT_EQ(r["details"][0], "AIが聞き取った文: I like the car.") << r;
  // Every recognised word is in the sentence; the pace line follows when the clip has a length.
  for (const auto& d : r["details"]) {
    EXPECT_FALSE(d.get<std::string>().starts_with("お手本にない語")) << r;
  }
  EXPECT_TRUE(r.value("hearShown", false)) << r;
  EXPECT_EQ(r["button"], json::parse(R"(["● もう一度録音", false])")) << r;
  EXPECT_EQ(r["status"], json::parse(R"(["", true])")) << r;
  EXPECT_EQ(r["closed"], json::parse("[true, false, true]")) << r;
  EXPECT_EQ(r["capture"], json::parse(R"(["granted", "NotAllowedError", "NotAllowedError"])")) << r;
  bool saw_scoring = false;
  for (const auto& s : r["statuses"]) {
    if (s.get<std::string>().starts_with("採点しています…")) saw_scoring = true;
  }
  EXPECT_TRUE(saw_scoring) << r;
}

// No stand-in and no sound device: the request fails and the card says so, still usable; the
// mode choice is kept for the next card, and a cleared transcript closes the card.
TEST_F(ShadowingCardTest, WithoutAMicrophoneTheCardSaysWhy) {
  json r = launch(std::string(test::kLaunchBasics) + test::kPageHooks + kOpenCardAndRecord + R"(
    out.refused = await until(() => /^マイク(が見つかりません$|を使えません: )/.test($(".study-card-status").textContent));
    out.status = $(".study-card-status").textContent;
    out.button = [record.textContent, record.disabled];
    watch.disconnect();
    $$(".study-card-modes button")[1].click();
    out.stored = localStorage.getItem("videoplayer.shadowMode.v1");
    $(".study-card-close").click();
    out.closedByButton = $(".study-card") === null;
    hooks.openScoreCard(0, row);
    out.modesAgain = $$(".study-card-modes button").map((b) => b.classList.contains("is-active"));
    hooks.openScoreCard(0, row);
    out.oneCard = $$(".study-card").length === 1;
    hooks.openScoreCard(7, row);
    out.noSentenceKeepsIt = $$(".study-card").length === 1;
    hooks.clearTranscript();
    out.closedWithTranscript = $(".study-card") === null;
    return out;
  )",
                  {audio});
  EXPECT_TRUE(r.value("ready", false)) << r;
  EXPECT_TRUE(r.value("refused", false)) << r;
  // WebKit's "Invalid constraint" for a missing device is told as what it means.
  EXPECT_EQ(r.value("status", ""), "マイクが見つかりません") << r;
  EXPECT_EQ(r["button"], json::parse(R"(["● 録音して採点", false])")) << r;
  EXPECT_EQ(r["modes"], json::parse(R"([["同時に話す（シャドーイング）","true"],
                                        ["聞いてから話す（リピート）","false"]])"))
      << r;
  EXPECT_EQ(r.value("stored", ""), "repeat") << r;
  EXPECT_TRUE(r.value("closedByButton", false)) << r;
  EXPECT_EQ(r["modesAgain"], json::parse("[false, true]")) << r;
  EXPECT_TRUE(r.value("oneCard", false)) << r;
  EXPECT_TRUE(r.value("noSentenceKeepsIt", false)) << r;
  EXPECT_TRUE(r.value("closedWithTranscript", false)) << r;
}

}  // namespace
