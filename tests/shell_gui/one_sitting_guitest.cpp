// The main paths a learner walks in one sitting, in the real application under X, by mouse
// where a learner uses the mouse: the listen mode and the window's minimum width, the memo's
// stamps, a selection translated, the play history and resuming, the transcription stopped from
// its chip; the playback bar over a video; a text file deleted from its editor.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/identity.h"
#include "shell_gui/main_window_launch.h"
#include "support/engine_fixture.h"
#include "support/http_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kSittingHelpers = R"(
  const $$ = (q) => Array.from(document.querySelectorAll(q));
  const v = $("#video");
  const src = () => decodeURIComponent(v.currentSrc);
  const said = statusSaid();
  const seekTo = async (t) => {
    v.currentTime = t;
    return until(() => !v.seeking && Math.abs(v.currentTime - t) < 0.05);
  };
)";

class OneSittingTest : public test::MainWindowLaunch {
 protected:
  void SetUp() override {
    MainWindowLaunch::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(media);
    fs::create_directories(dir / "home");
  }

  json run(const std::string& script, const std::vector<std::string>& files,
           const std::vector<std::string>& launcher = {}) {
    return launch(std::string(test::kLaunchBasics) + kSittingHelpers + script, files, "ja",
                  launcher);
  }

  std::string audio(const std::string& name, int seconds) {
    std::string out = (media / name).string();
    EXPECT_TRUE(test::make_media({"-f", "lavfi", "-i",
                                  "sine=frequency=330:duration=" + std::to_string(seconds), "-c:a",
                                  "libmp3lame", "-b:a", "64k", out}));
    return out;
  }

  fs::path media = dir / "media";
};

// An audio file in the normal listen mode at the window's smallest width: the study mode, chosen
// in the menu, widens the window to the study layout's minimum and holds it there. The toolbar's
// memo action at 3.4 s sets a marker and writes "[0:03] ", the stamp button pressed while the
// file plays from 5 s pauses it and adds "[0:05] " on a line of its own, and both reach "a.txt".
// Words selected in the memo are offered for translation and the card shows the engine's answer.
// Another file opened, the history lists both, newest first, and the older one's entry opens it
// where it was left. A transcription waiting on its model download stops from the job chip and
// writes nothing.
TEST_F(OneSittingTest, AudioStudySitting) {
  const std::string a = audio("a.mp3", 12), b = audio("b.mp3", 4);
  test::install_engine_standin(dir / "data" / config::kToolsFolderName / "live-translate");
  test::HttpFixture server;
  // A download slower than any wait of the script: the job runs until it is stopped.
  server.serve("/model.bin", test::FixtureResponse::trickle(std::string(8 << 20, 'x'), 4096,
                                                            std::chrono::milliseconds(200)));
  test::ScopedEnv env({{"MIRAVANE_TEST_WHISPER_MODEL_URL", server.url("/model.bin")}});
  json r = run(R"(
    const out = {ok: true};
    const box = $("#audio-memo-input");
    await until(() => src().endsWith("a.mp3") && v.readyState >= 1 && !box.disabled);
    // Held paused: the learner sets the playhead.
    const hold = () => v.pause();
    v.addEventListener("play", hold);
    v.pause();
    const mode = async (m) => {
      await clickOn($("#controls-chrome-button"));
      await until(() => !$("#controls-chrome-overlay").hidden);
      await clickOn($(`input[name="audio-listen-mode"][value="${m}"]`).closest("label"));
      await s.invoke("test.press_key", {key: "Escape"});
      return until(() => $("#controls-chrome-overlay").hidden);
    };
    const setWidth = async (width) => {
      await s.invoke("window.set_size", {label: "main", width, height: 640, logical: true});
      await until(() => window.innerWidth <= width || window.innerWidth >= 821);
      await sleep(300);
      return window.innerWidth;
    };
    await mode("normal");
    out.normalWidth = await setWidth(760);
    await mode("study");
    out.widened = await until(() => window.innerWidth >= 821);
    out.heldWidth = (await setWidth(700)) >= 821;
    // Half speed, as a learner sets it: a key given to the toolbar's 0.5x in the menu, pressed.
    // (Set behind the page's back, the rate would be put back by the stamp's pause below, and
    // the media engine now and then undoes a pause that comes with a change of rate.)
    await clickOn($("#controls-chrome-button"));
    await until(() => !$("#controls-chrome-overlay").hidden);
    const slowKey = () => $('#audio-shortcut-list [data-shortcut-id="speed-05"]');
    await clickOn(slowKey());
    await until(() => slowKey().classList.contains("is-capturing"));
    await s.invoke("test.press_key", {key: "j"});
    await until(() => !slowKey().classList.contains("is-capturing"));
    await s.invoke("test.press_key", {key: "Escape"});
    await until(() => $("#controls-chrome-overlay").hidden);
    await s.invoke("test.press_key", {key: "j"});
    out.slow = await until(() => v.playbackRate === 0.5);

    await seekTo(3.4);
    await clickOn($("#memo-button"));
    out.memoAction = [await until(() => box.value === "[0:03] "), $$(".marker-pin").length];
    // Played slowly from 5 s, so that the stamp still falls in 0:05 on a busy machine.
    await seekTo(5);
    v.removeEventListener("play", hold);
    v.muted = true;
    v.play().catch(() => undefined);
    out.playing = await until(() => !v.paused && v.currentTime > 5.02);
    out.stamped = await clickOn($("#audio-memo-stamp")) && [v.paused, box.value];
    v.addEventListener("play", hold);
    v.muted = false;
    // Words typed and selected in the memo, then the mouse released over them.
    box.focus();
    box.value += "Good morning, river.";
    box.dispatchEvent(new Event("input", {bubbles: true}));
    const from = box.value.indexOf("Good");
    box.setSelectionRange(from, from + "Good morning".length);
    const [x, y] = middle(box.getBoundingClientRect());
    box.dispatchEvent(new MouseEvent("mouseup", {bubbles: true, button: 0, clientX: x, clientY: y}));
    out.offered = await until(() => $(".selection-translate-button") !== null);
    await clickOn($(".selection-translate-button"));
    const result = () => $(".selection-translate-card .selection-translate-result")?.textContent ?? "";
    out.translated = await until(() => result() !== "" && result() !== "翻訳中…") && result();
    await clickOn($$(".selection-translate-card button").find((b) => b.textContent === "閉じる"));
    out.cardClosed = $(".selection-translate-card") === null;
    box.blur();
    out.memo = box.value;

    await seekTo(6);
    await s.emit("open-files", [)" +
                   json(b).dump() + R"(]);
    await until(() => src().endsWith("b.mp3") && v.readyState >= 1);
    await clickOn($("#audio-history-button"));
    out.history = await until(() => $$(".audio-history-item").length === 2) && $$(".audio-history-name").map((e) => e.textContent);
    await clickOn($$(".audio-history-item")[1]);
    out.resumed = await until(() => src().endsWith("a.mp3") && v.readyState >= 1 && Math.abs(v.currentTime - 6) < 0.3);

    const start = $("#audio-transcript-run");
    await until(() => !start.disabled);
    // The back end's own word that its job ended.
    const ends = [];
    await s.listen("transcript-progress", (e) => { if (e.payload?.done === true) ends.push(e.payload.error); });
    start.click();
    if (!$("#transcript-overlay").hidden) $("#transcript-start").click();
    // The chip's parts are made when it first shows.
    const stop = () => $("#job-chip-stop");
    out.chip = await until(() => !$("#job-chip").hidden && stop() && !stop().hidden && !stop().disabled) && $("#job-chip-text").textContent;
    await clickOn(stop());
    out.stopped = await until(() => $("#job-chip").hidden && !start.disabled);
    out.backEndEnded = await until(() => ends.length > 0) && ends;
    const log = await s.invoke("test.call_log");
    out.cancels = log.filter((c) => c.command === "cancel_transcript" && c.answeredAt !== null).length;
    return out;
  )",
               {a},
               {"env", "HOME=" + (dir / "home").string(),
                "MIRAVANE_TEST_TRANSLATION_PORT=" + std::to_string(test::free_loopback_port())});
  EXPECT_EQ(r.value("normalWidth", 0), 760) << r;
  EXPECT_TRUE(r.value("widened", false)) << r;
  EXPECT_TRUE(r.value("heldWidth", false)) << r;
  EXPECT_TRUE(r.value("slow", false)) << r;
  EXPECT_EQ(r["memoAction"], json({true, 1})) << r;
  EXPECT_TRUE(r.value("playing", false)) << r;
  EXPECT_EQ(r["stamped"], json({true, "[0:03] \n[0:05] "})) << r;
  EXPECT_TRUE(r.value("offered", false)) << r;
  EXPECT_EQ(r["translated"], json("訳:Good morning")) << r;
  EXPECT_TRUE(r.value("cardClosed", false)) << r;
  EXPECT_EQ(r.value("memo", ""), "[0:03] \n[0:05] Good morning, river.") << r;
  EXPECT_EQ(r["history"], json({"b.mp3", "a.mp3"})) << r;
  EXPECT_TRUE(r.value("resumed", false)) << r;
  EXPECT_TRUE(r["chip"].is_string()) << r;
  EXPECT_TRUE(r.value("stopped", false)) << r;
  // The back end was told and stopped its download: no partial model is left.
  EXPECT_EQ(r.value("cancels", 0), 1) << r;
  EXPECT_EQ(r["backEndEnded"], json({"キャンセルされました"})) << r;
  const fs::path whisper = dir / "data" / config::kIdentifier / "whisper";
  EXPECT_FALSE(fs::exists(whisper / "ggml-large-v3-turbo.bin.partial"));
  EXPECT_FALSE(fs::exists(whisper / "ggml-large-v3-turbo.bin"));
  EXPECT_EQ(test::read_file(media / "a.txt"), "[0:03] \n[0:05] Good morning, river.");
  EXPECT_FALSE(fs::exists(media / "a.srt"));
}

// A video with the bar chosen over the picture in the menu: the bar lies over the video's
// bottom, pinned and shown while paused; played from the picture's button, it fades out once the
// pointer leaves the window and shows again while the pointer is over the player. Then a text
// file opened from outside, at 4 s of the paused video, is deleted from its editor's bar, after
// the question naming it, and the video opened again resumes at 4 s.
TEST_F(OneSittingTest, VideoBarAndATextFileDeleted) {
  const std::string clip = (media / "clip.webm").string();
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=8",
                                "-c:v", "libvpx", "-deadline", "realtime", "-b:v", "50k", clip}));
  const std::string notes = (media / "notes.txt").string();
  dir.write("media/notes.txt", "first line\n");
  json r = run(R"(
    const out = {ok: true};
    const body = document.body, bar = $(".controls");
    await until(() => src().endsWith("clip.webm") && v.readyState >= 1);
    v.pause();
    await clickOn($("#controls-chrome-button"));
    await until(() => !$("#controls-chrome-overlay").hidden);
    await clickOn($('input[name="controls-chrome"][value="overlay"]').closest("label"));
    out.stored = localStorage.getItem("videoplayer.controlsChrome.v1");
    await s.invoke("test.press_key", {key: "Escape"});
    await until(() => $("#controls-chrome-overlay").hidden);
    const over = () => bar.getBoundingClientRect().top < v.getBoundingClientRect().bottom - 1;
    const pinned = () => body.classList.contains("is-controls-pinned");
    out.paused = await until(() => body.classList.contains("is-overlay-video") && pinned() && over() &&
        getComputedStyle(bar).opacity === "1");
    v.muted = true;
    await seekTo(1);
    await clickOn($("#stage-toggle"));
    out.playing = await until(() => !v.paused && !pinned() && body.classList.contains("is-overlay-video"));
    // Shown while playing: whether the bar is drawn, as the style sheet decides it.
    const shown = () => !v.paused && getComputedStyle(bar).opacity;
    await s.invoke("test.pointer_at", {x: -40, y: -40});
    out.hiddenAway = await until(() => shown() === "0");
    const [x, y] = middle(v.getBoundingClientRect());
    await s.invoke("test.pointer_at", {x, y});
    out.shownOver = await until(() => shown() === "1");
    await s.invoke("test.pointer_at", {x: -40, y: -40});
    v.pause();
    out.pausedAgain = await until(() => pinned() && getComputedStyle(bar).opacity === "1");
    await seekTo(4);

    await s.emit("open-files", [)" +
                   json(notes).dump() + R"(]);
    const stage = $("#text-stage");
    out.opened = await until(() => !stage.hidden && $("#text-stage-body").value === "first line\n");
    await clickOn($("#text-stage-delete"));
    out.asked = await until(() => !$("#fs-delete-overlay").hidden) && $("#fs-delete-message").textContent;
    await clickOn($("#fs-delete-submit"));
    out.closed = await until(() => stage.hidden);

    // Where the page puts the playhead as the file's metadata arrives, before it plays on, and
    // what it says there.
    let startedAt = null;
    v.addEventListener("loadedmetadata", () => (startedAt = [v.currentTime, status()]), {once: true});
    await s.emit("open-files", [)" +
                   json(clip).dump() + R"(]);
    out.resumed = await until(() => startedAt !== null) && startedAt;
    return out;
  )",
               {clip});
  EXPECT_EQ(r.value("stored", ""), "overlay") << r;
  EXPECT_TRUE(r.value("paused", false)) << r;
  EXPECT_TRUE(r.value("playing", false)) << r;
  EXPECT_TRUE(r.value("hiddenAway", false)) << r;
  EXPECT_TRUE(r.value("shownOver", false)) << r;
  EXPECT_TRUE(r.value("pausedAgain", false)) << r;
  EXPECT_TRUE(r.value("opened", false)) << r;
  EXPECT_EQ(r["asked"], json("ファイル「notes.txt」を削除しますか？\nこの操作は取り消せません。"))
      << r;
  EXPECT_TRUE(r.value("closed", false)) << r;
  EXPECT_FALSE(fs::exists(notes));
  ASSERT_TRUE(r["resumed"].is_array()) << r;
  EXPECT_NEAR(r["resumed"][0].get<double>(), 4, 0.05) << r;
  EXPECT_EQ(r["resumed"][1], json("前回の位置から再生します")) << r;
}

}  // namespace
