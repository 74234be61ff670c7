// The transcript views of the main page in the real application under X: sidecar transcripts
// beside a video and an audio file, the sentence list following playback, the caption, the
// sentence repeat, the memo written to its sidecar (and a sidecar it could not read left as it
// is), and answers for a file no longer open.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "shell_gui/main_window_launch.h"
#include "support/http_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// After the shared helpers.
constexpr const char* kTranscriptPageHelpers = R"(
  const v = $("#video");
  const texts = (q) => $$(q).map((e) => e.textContent);
)";
const std::string kTranscriptPrelude =
    std::string(test::kLaunchBasics) + test::kPageHooks + kTranscriptPageHelpers;

// Three cues with a gap between the second and the third; the English file carries no Japanese.
constexpr const char* kEnglishSrt =
    "1\n00:00:01,000 --> 00:00:02,000\nFirst line.\n\n"
    "2\n00:00:02,000 --> 00:00:03,500\n<i>Second</i> line.\n\n"
    "3\n00:00:05,000 --> 00:00:06,500\nThird line.\n";
// Paired by start: the second cue starts 0.03 s late, the third has no partner.
constexpr const char* kJapaneseSrt =
    "\xEF\xBB\xBF"
    "1\r\n00:00:01,000 --> 00:00:02,000\r\n一行目\r\n\r\n"
    "2\r\n00:00:02,030 --> 00:00:03,500\r\n二行目\r\n";

class TranscriptViewTest : public test::MainWindowLaunch {
 protected:
  void SetUp() override {
    MainWindowLaunch::SetUp();
    fs::create_directories(media);
  }

  json run(const std::string& script, const std::vector<std::string>& files = {}) {
    return launch(kTranscriptPrelude + script, files);
  }

  std::string audio(const std::string& name) {
    std::string out = (media / name).string();
    EXPECT_TRUE(test::make_media({"-f", "lavfi", "-i", "sine=frequency=330:duration=8", "-c:a",
                                  "libmp3lame", "-b:a", "64k", out}));
    return out;
  }

  fs::path media = dir / "media";
};

// A video with both sidecars: the study panel lists the rows with their Japanese, the active row
// and the caption follow seeks (none in a gap), and a row's repeat button sets the loop over the
// sentence and a second press ends it.
TEST_F(TranscriptViewTest, VideoRowsCaptionAndRepeatFollowPlayback) {
  const std::string clip = (media / "clip.webm").string();
  ASSERT_TRUE(
      test::make_media({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=8", "-f", "lavfi",
                        "-i", "sine=frequency=440:duration=8", "-c:v", "libvpx", "-deadline",
                        "realtime", "-b:v", "50k", "-c:a", "libopus", "-shortest", clip}));
  dir.write("media/clip.srt", kEnglishSrt);
  dir.write("media/clip.ja.srt", kJapaneseSrt);
  json r = run(R"(
    const out = {ok: true};
    await until(() => v.readyState >= 1);
    v.pause();
    const button = $('[data-toolbar-id="transcript"]');
    await until(() => !button.disabled);
    button.click();
    out.panelShown = await until(() => !$("#video-study-panel").hidden && $$(".audio-transcript-row").length === 3);
    out.inPanel = $("#video-study-panel").contains($("#audio-transcript")) && $("#video-study-head").contains($("#audio-transcript-actions"));
    out.english = texts(".audio-transcript-en");
    out.japanese = $$(".audio-transcript-line").map((l) => (l.querySelector(".audio-transcript-ja") || {}).textContent || "");
    const seekTo = async (t) => { v.currentTime = t; await until(() => Math.abs(v.currentTime - t) < 0.05 && !v.seeking); await sleep(50); };
    await seekTo(2.6);
    out.activeAt26 = await until(() => $$(".audio-transcript-line.is-active").map((l) => l.dataset.index).join() === "1");
    out.caption26 = [$("#caption-text").textContent, $("#caption-ja").textContent, $("#caption-overlay").hidden];
    await seekTo(4.2);
    out.gapCleared = await until(() => $("#caption-overlay").hidden && $$(".audio-transcript-line.is-active").length === 0);
    out.captionInGap = $("#caption-text").textContent;
    const repeat = () => $$(".audio-transcript-repeat")[1];
    repeat().click();
    out.repeatOn = await until(() => repeat().getAttribute("aria-pressed") === "true" && $("#loop-ab-button").classList.contains("is-active"));
    out.repeatingRows = $$(".audio-transcript-row").map((row) => row.classList.contains("is-repeating"));
    out.playingFrom = v.currentTime;
    repeat().click();
    out.repeatOff = await until(() => repeat().getAttribute("aria-pressed") === "false" && !$("#loop-ab-button").classList.contains("is-active"));
    button.click();
    out.panelBack = await until(() => $("#video-study-panel").hidden && $(".audio-stage-panels").contains($("#audio-transcript")));
    return out;
  )",
               {clip});
  EXPECT_TRUE(r.value("panelShown", false)) << r;
  EXPECT_TRUE(r.value("inPanel", false)) << r;
  EXPECT_EQ(r["english"], json({"First line.", "Second line.", "Third line."})) << r;
  EXPECT_EQ(r["japanese"], json({"一行目", "二行目", ""})) << r;
  EXPECT_TRUE(r.value("activeAt26", false)) << r;
  EXPECT_EQ(r["caption26"], json({"Second line.", "二行目", false})) << r;
  EXPECT_TRUE(r.value("gapCleared", false)) << r;
  EXPECT_EQ(r.value("captionInGap", "?"), "") << r;
  EXPECT_TRUE(r.value("repeatOn", false)) << r;
  EXPECT_EQ(r["repeatingRows"], json({false, true, false})) << r;
  EXPECT_GE(r.value("playingFrom", 0.0), 2.0) << r;
  EXPECT_LT(r.value("playingFrom", 0.0), 5.0) << r;
  EXPECT_TRUE(r.value("repeatOff", false)) << r;
  EXPECT_TRUE(r.value("panelBack", false)) << r;
}

// The memo of an audio file: typed, then the box left, its text reaches "<base>.txt" and the
// page's store; typed and at once another file shown, it is still saved under its own file.
TEST_F(TranscriptViewTest, MemoLeftAfterTypingIsWrittenBesideTheAudio) {
  const std::string talk = audio("talk.mp3");
  const std::string memo_path = (media / "talk.txt").string();
  json r = run(R"(
    const out = {ok: true};
    const box = $("#audio-memo-input");
    await until(() => !box.disabled && v.readyState >= 1);
    box.focus();
    box.value = "first thought\nsecond";
    box.dispatchEvent(new Event("input", {bubbles: true}));
    box.blur();
    const read = async () => (await s.invoke("read_sidecar_text", {path: )" +
                   json(memo_path).dump() + R"(})).text;
    out.written = await until(async () => (await read()) === "first thought\nsecond");
    const stored = () => JSON.parse(localStorage.getItem("videoplayer.audioNotes.v1") || "{}")[)" +
                   json(talk).dump() + R"(];
    out.stored = stored();
    // Typed again, and another file shown before the save's delay ran out: the text is saved
    // under its own file, and the box is emptied for the new one.
    box.focus();
    box.value = "first thought\nsecond\nthird";
    box.dispatchEvent(new Event("input", {bubbles: true}));
    hooks.openDroppedFile(new File([new Uint8Array(64)], "other.wav", {type: "audio/wav"}));
    out.storedOnSwitch = stored();
    out.boxAfterSwitch = box.value;
    out.writtenOnSwitch = await until(async () => (await read()) === "first thought\nsecond\nthird");
    return out;
  )",
               {talk});
  EXPECT_TRUE(r.value("written", false)) << r;
  EXPECT_EQ(r.value("stored", ""), "first thought\nsecond") << r;
  EXPECT_EQ(r.value("storedOnSwitch", ""), "first thought\nsecond\nthird") << r;
  EXPECT_EQ(r.value("boxAfterSwitch", "?"), "") << r;
  EXPECT_TRUE(r.value("writtenOnSwitch", false)) << r;
  EXPECT_EQ(test::read_file(memo_path), "first thought\nsecond\nthird");
}

// The memo typed and the window closed at once, before the save's delay ran out: the window's
// unload writes it. The page goes with its window, so the run reports nothing: the file tells.
TEST_F(TranscriptViewTest, MemoTypedThenTheWindowClosedAtOnceIsWritten) {
  const std::string talk = audio("talk.mp3");
  const fs::path memo_path = media / "talk.txt";
  auto script = dir.write("script.js", kTranscriptPrelude + R"(
    const box = $("#audio-memo-input");
    await until(() => !box.disabled && v.readyState >= 1);
    box.focus();
    box.value = "said just before closing";
    box.dispatchEvent(new Event("input", {bubbles: true}));
    $("#window-close").click();
    for (;;) await sleep(1000);
  )");
  auto app = test::run_app_script(dir,
                                  {"timeout", "-k", "10", "120", MIRAVANE_APP_PATH,
                                   "--test-script=" + script.string(), "--test-view=main", talk},
                                  "ja");
  EXPECT_EQ(app.code, 0) << app.out << app.errors;
  EXPECT_EQ(test::read_file(memo_path), "said just before closing") << app.out << app.errors;
}

// Another file shown while the first one's sidecars are still being read: the first one's rows
// and memo never appear; a file opened after that shows its own rows only, and the first file
// opened again shows its rows with the Japanese lines of its transcript, and its memo.
TEST_F(TranscriptViewTest, SidecarAnswersForAFileNoLongerOpenAreDropped) {
  const std::string first = audio("first.mp3");
  const std::string second = audio("second.mp3");
  dir.write("media/first.srt",
            "1\n00:00:01,000 --> 00:00:02,000\nOld one.\n古い一\n\n"
            "2\n00:00:02,000 --> 00:00:03,000\nOld two.\n古い二\n");
  dir.write("media/first.txt", "memo of the first file");
  dir.write("media/second.srt",
            "1\n00:00:01,000 --> 00:00:02,000\nNew one.\n\n"
            "2\n00:00:02,000 --> 00:00:03,000\nNew two.\n");
  json r = run(R"(
    const out = {ok: true};
    const first = )" +
                   json(first).dump() + R"(, second = )" + json(second).dump() + R"(;
    const load = hooks.loadAudioSidecars;
    // One second of silence as a WAV file, 8 kHz 16-bit mono.
    const bytes = new ArrayBuffer(44 + 16000);
    const w = new DataView(bytes);
    [..."RIFF"].forEach((c, i) => w.setUint8(i, c.charCodeAt(0)));
    w.setUint32(4, 36 + 16000, true);
    [..."WAVEfmt "].forEach((c, i) => w.setUint8(8 + i, c.charCodeAt(0)));
    w.setUint32(16, 16, true); w.setUint16(20, 1, true); w.setUint16(22, 1, true);
    w.setUint32(24, 8000, true); w.setUint32(28, 16000, true); w.setUint16(32, 2, true); w.setUint16(34, 16, true);
    [..."data"].forEach((c, i) => w.setUint8(36 + i, c.charCodeAt(0)));
    w.setUint32(40, 16000, true);
    hooks.loadAudioSidecars = (path) => {
      load(path);
      // The reads are on their way: a picked file takes over before they answer.
      if (path === first) hooks.openDroppedFile(new File([bytes], "picked.wav", {type: "audio/wav"}));
    };
    await s.emit("open-files", [first]);
    await until(() => $("#filename").textContent === "picked.wav");
    const answered = async () => (await s.invoke("test.call_log")).filter((c) => c.command === "read_sidecar_text" && c.answeredAt !== null).length;
    out.readsAnswered = await until(async () => (await answered()) >= 2);
    await sleep(300);
    out.rowsAfterDrop = $$(".audio-transcript-row").length;
    out.emptyNoteShown = !$("#audio-transcript-empty").hidden;
    // No engine here: the set-up note shows inside the empty-list note; without sentences the
    // translate button is disabled and drawn so.
    const notice = $("#engine-setup-notice");
    const translate = $("#audio-transcript-ja");
    out.noticeWithoutRows = [$("#audio-transcript-empty").contains(notice), notice.getClientRects().length > 0];
    out.translateWithoutRows = [translate.disabled, getComputedStyle(translate).color];
    out.memoAfterDrop = $("#audio-memo-input").value;
    hooks.loadAudioSidecars = load;
    await s.emit("open-files", [second]);
    out.secondRows = await until(() => texts(".audio-transcript-en").join("|") === "New one.|New two.");
    out.noticeWithRows = notice.getClientRects().length > 0;
    out.translateWithRows = [translate.disabled, getComputedStyle(translate).color];
    await sleep(300);
    out.english = texts(".audio-transcript-en");
    out.japanese = $$(".audio-transcript-ja").length;
    // Opened again with nothing in the way: its rows with their Japanese lines, and its memo.
    await s.emit("open-files", [first]);
    out.firstRows = await until(() => texts(".audio-transcript-en").join("|") === "Old one.|Old two.");
    out.firstJapanese = texts(".audio-transcript-ja");
    out.firstMemo = await until(() => $("#audio-memo-input").value === "memo of the first file");
    return out;
  )",
               {});
  EXPECT_TRUE(r.value("readsAnswered", false)) << r;
  EXPECT_EQ(r.value("rowsAfterDrop", -1), 0) << r;
  EXPECT_TRUE(r.value("emptyNoteShown", false)) << r;
  EXPECT_EQ(r["noticeWithoutRows"], json({true, true})) << r;
  EXPECT_EQ(r["noticeWithRows"], false) << r;
  EXPECT_EQ(r["translateWithoutRows"][0], true) << r;
  EXPECT_EQ(r["translateWithRows"][0], false) << r;
  EXPECT_NE(r["translateWithoutRows"][1], r["translateWithRows"][1]) << r;
  EXPECT_EQ(r.value("memoAfterDrop", "?"), "") << r;
  EXPECT_TRUE(r.value("secondRows", false)) << r;
  EXPECT_EQ(r["english"], json({"New one.", "New two."})) << r;
  EXPECT_EQ(r.value("japanese", -1), 0) << r;
  EXPECT_TRUE(r.value("firstRows", false)) << r;
  EXPECT_EQ(r["firstJapanese"], json({"古い一", "古い二"})) << r;
  EXPECT_TRUE(r.value("firstMemo", false)) << r;
}

// A memo file another program rewrote after the box read it is not overwritten by the next
// save: the box takes the file's text, as on opening, and the status line says so; the saves
// after that write as usual. The app's own write command, called without an expectation,
// stands in for the other program.
TEST_F(TranscriptViewTest, MemoRewrittenElsewhereIsLoadedInsteadOfOverwritten) {
  const std::string talk = audio("talk.mp3");
  const std::string memo_path = (media / "talk.txt").string();
  dir.write("media/talk.txt", "as opened");
  json r = run(R"(
    const out = {ok: true};
    const path = )" +
                   json(memo_path).dump() +
                   R"(;
    const box = $("#audio-memo-input");
    const read = async () => (await s.invoke("read_sidecar_text", {path})).text;
    const type = (text) => {
      box.focus();
      box.value = text;
      box.dispatchEvent(new Event("input", {bubbles: true}));
      box.blur();
    };
    await until(() => !box.disabled && box.value === "as opened");
    await until(() => status() === "波形を表示しました");
    await s.invoke("write_sidecar_text", {path, contents: "written elsewhere"});
    type("as opened, then typed");
    out.reloaded = await until(() => box.value === "written elsewhere");
    out.status = status();
    out.fileAfterReload = await read();
    out.stored = JSON.parse(localStorage.getItem("videoplayer.audioNotes.v1") || "{}")[)" +
                   json(talk).dump() + R"(];
    type("written elsewhere\nmore");
    out.written = await until(async () => (await read()) === "written elsewhere\nmore");
    type("written elsewhere\nmore\nagain");
    out.writtenAgain = await until(async () => (await read()) === "written elsewhere\nmore\nagain");
    out.boxAtEnd = box.value;
    return out;
  )",
               {talk});
  EXPECT_TRUE(r.value("reloaded", false)) << r;
  EXPECT_EQ(r.value("status", ""),
            "「talk.txt」がほかのアプリで書き換えられていたため、読み込み直しました")
      << r;
  EXPECT_EQ(r.value("fileAfterReload", ""), "written elsewhere") << r;
  EXPECT_EQ(r.value("stored", ""), "written elsewhere") << r;
  EXPECT_TRUE(r.value("written", false)) << r;
  EXPECT_TRUE(r.value("writtenAgain", false)) << r;
  EXPECT_EQ(r.value("boxAtEnd", ""), "written elsewhere\nmore\nagain") << r;
  EXPECT_EQ(test::read_file(memo_path), "written elsewhere\nmore\nagain");
}

// A memo sidecar the page could not read exactly is never replaced: one in Shift_JIS and one
// over the size limit stay byte for byte as they were while the memo is typed, and the status
// line names the file and why; the stored memo is not overwritten with what the page couldn't
// read. An exact UTF-8 memo beside them is shown and rewritten as usual.
TEST_F(TranscriptViewTest, MemoSidecarsThePageCouldNotReadExactlyAreLeftAsTheyAre) {
  const std::string song = audio("song.mp3");
  const std::string big = audio("big.mp3");
  const std::string plain = audio("plain.mp3");
  // "メモ帳" in Shift_JIS.
  const std::string shift_jis = "\x83\x81\x83\x82\x92\xA0";
  dir.write("media/song.txt", shift_jis);
  const std::string large(9 * 1024 * 1024, 'a');
  dir.write("media/big.txt", large);
  dir.write("media/plain.txt", "plain memo");
  json r = run(R"(
    const out = {ok: true};
    const box = $("#audio-memo-input");
    const notes = () => JSON.parse(localStorage.getItem("videoplayer.audioNotes.v1") || "{}");
    // Opens the file, waits for its sidecar reads, then types a word and leaves the box.
    const typeInto = async (path) => {
      const before = (await s.invoke("test.call_log")).length;
      await s.emit("open-files", [path]);
      await until(async () => (await s.invoke("test.call_log")).slice(before).filter(
          (c) => c.command === "read_sidecar_text" && c.answeredAt !== null).length >= 2);
      await until(() => !box.disabled && v.readyState >= 1);
      // The waveform's own message comes once; what the memo says must come after it.
      await until(() => status() === "波形を表示しました");
      const shown = box.value;
      box.focus();
      box.value = shown + " word";
      box.dispatchEvent(new Event("input", {bubbles: true}));
      box.blur();
      // The memo is written, or the status says why not.
      await until(async () => status() !== "波形を表示しました" || (await s.invoke("test.call_log")).slice(before).some(
          (c) => c.command === "write_sidecar_text" && c.answeredAt !== null));
      return {shown, status: status()};
    };
    localStorage.setItem("videoplayer.audioNotes.v1", JSON.stringify({[)" +
                   json(song).dump() + R"(]: "kept in the page"}));
    out.song = await typeInto()" +
                   json(song).dump() + R"();
    out.songStored = notes()[)" +
                   json(song).dump() + R"(];
    out.big = await typeInto()" +
                   json(big).dump() + R"();
    out.plain = await typeInto()" +
                   json(plain).dump() + R"();
    const writes = (await s.invoke("test.call_log")).filter((c) => c.command === "write_sidecar_text");
    out.written = writes.map((c) => c.args.path);
    return out;
  )",
               {});
  EXPECT_EQ(r["song"]["shown"], "kept in the page") << r;
  EXPECT_EQ(r["song"]["status"], "「song.txt」は UTF-8 ではないため、書き換えずに残しました") << r;
  EXPECT_EQ(r["songStored"], "kept in the page word") << r;
  EXPECT_EQ(r["big"]["shown"], "") << r;
  EXPECT_EQ(r["big"]["status"],
            "「big.txt」を読めないため、書き換えずに残しました: "
            "テキストファイルが大きすぎます")
      << r;
  EXPECT_EQ(r["plain"]["shown"], "plain memo") << r;
  EXPECT_EQ(r["written"], json({(media / "plain.txt").string()})) << r;
  EXPECT_EQ(test::read_file(media / "song.txt"), shift_jis);
  EXPECT_EQ(test::read_file(media / "big.txt"), large);
  EXPECT_EQ(test::read_file(media / "plain.txt"), "plain memo word");
}

// A long transcript of real subtitle text (10,000 cues of one to three lines, a few very long,
// times past an hour: rows of mixed heights) beside a video and an audio file. A video seeked
// before its study panel opens shows the sentence played there, and seeks keep the row with the
// caption's text in view. The audio view's list draws only the rows near the view; a seek far
// down while paused, and while playing, marks the sentence played and brings its row into view;
// while an editor is open it holds still; Home, End and PageDown move it as a plain list;
// scrolled by hand through rows not drawn yet, nothing jumps; a line drawn late still plays.
TEST_F(TranscriptViewTest, LongListDrawsRowsNearTheViewAndFollowsSeeks) {
  constexpr int kCount = 10000;
  const std::string talk = (media / "long.mp3").string();
  const std::string clip = (media / "long-clip.webm").string();
  const std::string length = std::to_string(kCount * 6 / 10 + 2);
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i",
                                "sine=frequency=330:sample_rate=8000:duration=" + length, "-ac",
                                "1", "-c:a", "libmp3lame", "-b:a", "8k", talk}));
  ASSERT_TRUE(
      test::make_media({"-f", "lavfi", "-i", "color=c=gray:size=64x48:rate=1:duration=" + length,
                        "-c:v", "libvpx", "-deadline", "realtime", "-b:v", "10k", clip}));
  ASSERT_TRUE(test::make_long_srt((media / "long.srt").string(), kCount, 0.6));
  fs::copy_file(media / "long.srt", media / "long-clip.srt");
  json r = run(R"(
    const out = {ok: true};
    const N = )" + std::to_string(kCount) +
                   R"(;
    const cues = )" +
                   json(test::long_srt_texts()).dump() + R"(;
    const talk = )" +
                   json(talk).dump() + R"(;
    const textOf = (i) => cues[i % cues.length];
    const list = $("#audio-transcript-list");
    const frames = async (n) => { for (let i = 0; i < n; i++) await new Promise((r) => requestAnimationFrame(r)); };
    const rowAt = (i) => $(`.audio-transcript-row[data-row="${i}"]`);
    const lineAt = (i) => $(`.audio-transcript-line[data-index="${i}"]`);
    const activeNow = () => $$(".audio-transcript-line.is-active").map((l) => Number(l.dataset.index));
    const inView = (el) => {
      if (!el) return false;
      const a = el.getBoundingClientRect(), b = list.getBoundingClientRect();
      return a.top >= b.top - 1 && a.bottom <= b.bottom + 1;
    };
    // The rows in the list follow one another, each with its own sentence.
    const drawnInOrder = () => {
      const rows = $$(".audio-transcript-row");
      return rows.length > 0 && rows.every((row, k) => {
        const i = Number(row.dataset.row);
        return i === Number(rows[0].dataset.row) + k && row.querySelector(".audio-transcript-en").textContent === textOf(i);
      });
    };
    // A seek into sentence i: that one and only that one marked, its row in view.
    const shows = (i) => activeNow().join() === String(i) && inView(lineAt(i)) && lineAt(i).textContent.endsWith(textOf(i));
    const seekInto = async (i) => {
      v.currentTime = i * 0.6 + 0.25;
      return await until(() => shows(i));
    };
    // The video, seeked while its study panel is closed: the panel opens on the sentence played.
    await until(() => v.readyState >= 1);
    v.pause();
    const button = $('[data-toolbar-id="transcript"]');
    await until(() => !button.disabled && $("#caption-overlay") !== null);
    const i75 = Math.floor(N * 0.75);
    v.currentTime = i75 * 0.6 + 0.25;
    await until(() => $("#caption-text").textContent === textOf(i75));
    button.click();
    out.panel = await until(() => !$("#video-study-panel").hidden && shows(i75));
    out.inPanel = $("#video-study-panel").contains(lineAt(i75));
    out.video = [];
    for (const i of [Math.floor(N * 0.5), Math.floor(N * 0.9)]) {
      out.video.push([i, await seekInto(i), $("#caption-text").textContent === textOf(i)]);
    }
    // The audio file: the list in the audio view.
    await s.emit("open-files", [talk]);
    out.rows = await until(() => decodeURIComponent(v.currentSrc).endsWith("long.mp3") && v.readyState >= 1 &&
                                 $(".audio-transcript-row")?.getAttribute("aria-setsize") === String(N));
    v.pause();
    await frames(2);
    out.filledAtStart = $$(".audio-transcript-line").length;
    out.paused = [];
    for (const i of [Math.floor(N * 0.5), Math.floor(N * 0.9), 5]) out.paused.push([i, await seekInto(i), drawnInOrder()]);
    out.farDrawn = [$$(".audio-transcript-row").length < 150, !rowAt(N * 0.9 + 200)];
    // Playing: the sentence played moves on, and each stays marked in view.
    v.muted = true;
    // Playing is time moving on: on a busy machine WebKit may play this file without ever
    // reporting more than the current frame's data (readyState 2).
    const from = v.currentTime;
    v.play().catch(() => undefined);
    out.played = await until(() => !v.paused && v.currentTime > from + 0.1);
    out.playing = [];
    for (const i of [Math.floor(N * 0.5), Math.floor(N * 0.9)]) {
      v.currentTime = i * 0.6 + 0.05;
      out.playing.push([i, await until(() => { const [a] = activeNow(); return a >= i && a <= i + 5 && shows(a); })]);
    }
    v.pause();
    hooks.openSentenceEditor(200);
    const editing = $(".sentence-editor-input");
    out.editor = [editing?.value ?? null, lineAt(200)?.hidden ?? null];
    // Playback moves 60 sentences on while the editor is open: the list holds still, the caret
    // stays in the editor. Closed, the list follows playback again.
    const seeked = new Promise((r) => v.addEventListener("seeked", r, {once: true}));
    v.currentTime = 260 * 0.6 + 0.25;
    await seeked;
    await frames(2);
    out.editorHeld = [inView(editing), document.activeElement === editing];
    $(".sentence-editor-button")?.click();
    out.followsAfter = await until(() => shows(260));
    // Keys, as a learner uses them: a click on a line (the focus goes there), then Home, End and
    // PageDown. Each page moves what is in view by one page, less a line, and no more.
    const press = async (name, moved) => {
      await s.invoke("test.press_key", {key: name});
      const done = await until(moved);
      await frames(2);
      return done;
    };
    // The line clicked plays its sentence, once the click has come and its seek is done: held
    // from here on, or the list follows the playing sentence through what comes next.
    v.addEventListener("play", () => v.pause());
    v.pause();
    const shown = lineAt(5) ?? $$(".audio-transcript-line").find(inView);
    out.lineClicked = await clickOn(shown, (r) => [r.left + 20, r.top + 6]);
    await until(() => !v.seeking);
    out.home = [await press("Home", () => list.scrollTop === 0), inView(lineAt(0))];
    out.end = [await press("End", () => inView(lineAt(N - 1))), list.scrollTop + list.clientHeight >= list.scrollHeight - 1];
    out.home2 = [await press("Home", () => list.scrollTop === 0), inView(lineAt(0)), drawnInOrder()];
    const pageStep = Math.max(list.clientHeight * 0.8, list.clientHeight - 40);
    out.pages = [];
    for (let k = 0; k < 4; k++) {
      const view = list.getBoundingClientRect();
      const mark = $$(".audio-transcript-row").filter((row) => row.getBoundingClientRect().top < view.bottom).at(-1);
      const before = mark.getBoundingClientRect().top;
      await press("Page_Down", () => Math.abs(mark.getBoundingClientRect().top - before) > 1);
      const moved = before - mark.getBoundingClientRect().top;
      if (Math.abs(moved - pageStep) > 1) out.pages.push(Math.round(moved));
    }
    out.pagedInOrder = drawnInOrder();
    // Scrolled by hand from the foot up through rows not drawn yet: what is in view moves by the
    // scroll alone, and the rows there are drawn with their sentences.
    list.dispatchEvent(new WheelEvent("wheel", {deltaY: -1}));
    list.scrollTop = list.scrollHeight;
    await frames(3);
    out.foot = [drawnInOrder(), inView(rowAt(N - 1))];
    out.jumps = [];
    out.badRows = 0;
    for (let k = 0; k < 30; k++) {
      const view = list.getBoundingClientRect();
      const seen = $$(".audio-transcript-row").find((row) => row.getBoundingClientRect().bottom > view.top + 1);
      const before = seen.getBoundingClientRect().top;
      list.scrollTop -= 150;
      await frames(2);
      const moved = Math.round(seen.getBoundingClientRect().top - before);
      if (!seen.isConnected || Math.abs(moved - 150) > 1) out.jumps.push([seen.dataset.row, moved]);
      if (!drawnInOrder()) out.badRows++;
    }
    // A jump up past the rows drawn around the view (a key, the scroll bar), though not past
    // those drawn beyond them, stays exactly where it went and shows the rows there: the rows
    // left below the view must not be held in place, which pulled the view tens of pixels. The
    // rows it lands on were measured on the way up and back down, as rows not yet measured
    // rightly move the spacers.
    const margin = Math.max(list.clientHeight, 400);
    const span = list.clientHeight + margin + 200;
    for (const step of [-150, 150]) {
      for (let k = 0; k < Math.ceil((span + 2 * margin) / 150); k++) {
        list.scrollTop += step;
        await frames(2);
      }
    }
    const target = list.scrollTop - span;
    list.scrollTop = target;
    await frames(3);
    const view = list.getBoundingClientRect();
    const drawnRows = $$(".audio-transcript-row");
    out.jumpUp = [Math.abs(list.scrollTop - target) <= 1, drawnRows[0].getBoundingClientRect().top <= view.top,
                  drawnRows.at(-1).getBoundingClientRect().bottom >= view.bottom, drawnInOrder()];
    // A line drawn after scrolling still plays from its sentence.
    const line = $$(".audio-transcript-line").find((l) => l.getBoundingClientRect().top > view.top + 40);
    line.click();
    v.pause();
    out.clickedAt = [Number(line.dataset.index), Math.floor(v.currentTime / 0.6)];
    // The wheel turned over a still pointer: once the list rests, the row tools show on the row
    // under the pointer and on no other but the one played (the web view's own hover follows
    // only some time later).
    const box2 = list.getBoundingClientRect();
    const at = {x: box2.left + 40, y: box2.top + box2.height / 2};
    await s.invoke("test.pointer_at", at);
    const rest = async () => {
      for (let same = 0, last = -1; same < 3; same = list.scrollTop === last ? same + 1 : 0) {
        last = list.scrollTop;
        await frames(1);
      }
    };
    const toolsShown = () => {
      for (const a of document.getAnimations()) a.finish();
      return $$(".audio-transcript-row")
        .filter((row) => getComputedStyle(row.querySelector(".audio-transcript-tools")).opacity === "1")
        .map((row) => Number(row.dataset.row));
    };
    out.pointedTools = [];
    for (let k = 0; k < 4; k++) {
      const from = list.scrollTop;
      await s.invoke("test.wheel_at", {...at, steps: 2});
      await until(() => list.scrollTop !== from);
      await rest();
      // The pointer may rest in the 4 px gap between two rows: it is moved onto the row below.
      const rowUnder = (p) => document.elementFromPoint(p.x, p.y)?.closest(".audio-transcript-row") ?? null;
      const nudged = rowUnder(at) === null;
      const point = nudged ? {x: at.x, y: at.y + 5} : at;
      if (nudged) await s.invoke("test.pointer_at", point);
      const row = rowUnder(point);
      if (row === null) {
        out.pointedTools.push({under: null});
        continue;
      }
      const under = Number(row.dataset.row);
      const wanted = [...new Set([under, ...activeNow()])].sort((a, b) => a - b);
      if (nudged) await until(() => toolsShown().join() === wanted.join());
      const shown = toolsShown();
      if (shown.join() !== wanted.join()) out.pointedTools.push({under, shown});
    }
    return out;
  )",
               {clip});
  const int half = kCount / 2, most = kCount * 9 / 10;
  EXPECT_TRUE(r.value("rows", false)) << r;
  EXPECT_GT(r.value("filledAtStart", 0), 0) << r;
  EXPECT_LT(r.value("filledAtStart", kCount), 150) << r;
  EXPECT_EQ(r["paused"], json({{half, true, true}, {most, true, true}, {5, true, true}})) << r;
  EXPECT_EQ(r["farDrawn"], json({true, true})) << r;
  EXPECT_TRUE(r.value("played", false)) << r;
  EXPECT_EQ(r["playing"], json({{half, true}, {most, true}})) << r;
  EXPECT_EQ(r["editor"], json({test::long_srt_texts()[200 % test::long_srt_texts().size()], true}))
      << r;
  EXPECT_EQ(r["editorHeld"], json({true, true})) << r;
  EXPECT_TRUE(r.value("followsAfter", false)) << r;
  EXPECT_TRUE(r.value("lineClicked", false)) << r;
  EXPECT_EQ(r["home"], json({true, true})) << r;
  EXPECT_EQ(r["end"], json({true, true})) << r;
  EXPECT_EQ(r["home2"], json({true, true, true})) << r;
  EXPECT_EQ(r["pages"], json::array()) << r;
  EXPECT_TRUE(r.value("pagedInOrder", false)) << r;
  EXPECT_EQ(r["foot"], json({true, true})) << r;
  EXPECT_EQ(r["jumps"], json::array()) << r;
  EXPECT_EQ(r.value("badRows", -1), 0) << r;
  EXPECT_EQ(r["jumpUp"], json({true, true, true, true})) << r;
  const json clicked = r["clickedAt"];
  ASSERT_TRUE(clicked.is_array()) << r;
  EXPECT_EQ(clicked[0], clicked[1]) << r;
  EXPECT_EQ(r["pointedTools"], json::array()) << r;
  EXPECT_TRUE(r.value("panel", false)) << r;
  EXPECT_TRUE(r.value("inPanel", false)) << r;
  EXPECT_EQ(r["video"], json({{half, true, true}, {most, true, true}})) << r;
}

// What went wrong with a file's sentences stays above the list until the learner acts: a
// transcript file too large to read is named, and so is one that holds nothing the reader can
// take (its arrows written apart): the transcription dialog says so too, and replaces it only
// when the learner agrees; a transcription whose model download fails says so and what to check
// after the status line has moved on; starting again clears it, and another file clears it.
TEST_F(TranscriptViewTest, SentenceProblemsStayInThePanelNote) {
  test::HttpFixture server;
  test::ScopedEnv env({{"MIRAVANE_TEST_WHISPER_MODEL_URL", server.url("/missing-model.bin")}});
  // A long unbroken name, which the note has to wrap inside the panel at the minimum size.
  const std::string stem = "big_" + std::string(80, 'x');
  const std::string big = audio(stem + ".mp3");
  const std::string song = audio("song.mp3");
  dir.write("media/" + stem + ".srt", std::string(9 * 1024 * 1024, 'a'));
  const std::string garbled = audio("garbled.mp3");
  const std::string spaced = "1\n00:00:01,000 - > 00:00:02,000\nHello there.\n";
  dir.write("media/garbled.srt", spaced);
  json r = run(R"(
    const out = {ok: true};
    const note = $("#transcript-panel-note");
    const run = $("#audio-transcript-run");
    const shownNote = () => !note.hidden && note.textContent;
    const open = async (path) => {
      await s.emit("open-files", [path]);
      await until(() => decodeURIComponent(v.currentSrc).endsWith(path.split("/").pop()) && !run.disabled);
    };
    const transcribe = async () => {
      run.click();
      if (!$("#transcript-overlay").hidden) $("#transcript-start").click();
    };
    await open()" + json(big).dump() +
                   R"();
    out.tooLarge = await until(() => shownNote()) && shownNote();
    await s.invoke("window.set_size", {label: "main", width: 760, height: 480, logical: true});
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 150))));
    out.wrapsAtMinimum = note.clientWidth > 0 && note.scrollWidth <= note.clientWidth;
    // Asked before a file that is there is replaced: declined, nothing starts; agreed, it does.
    const asked = [];
    const confirm = window.confirm;
    window.confirm = (message) => (asked.push(message), confirm.call(window, message));
    const started = async () => (await s.invoke("test.call_log")).filter((c) => c.command === "start_transcript").length;
    await open()" + json(garbled).dump() +
                   R"();
    out.unusable = await until(() => shownNote()) && shownNote();
    run.click();
    out.dialogSays = await until(() => !$("#transcript-existing-note").hidden) && $("#transcript-existing-note").textContent;
    await s.invoke("test.answer_confirm", {answer: false});
    $("#transcript-start").click();
    await until(() => asked.length === 1);
    await new Promise((r) => requestAnimationFrame(r));
    out.declined = [asked[0], await started(), $("#transcript-overlay").hidden];
    await s.invoke("test.answer_confirm", {answer: true});
    $("#transcript-start").click();
    out.agreed = [await until(async () => (await started()) === 1), asked.length];
    await until(() => (shownNote() || "").startsWith("文字起こしに失敗しました"));
    window.confirm = confirm;
    await open()" + json(song).dump() +
                   R"();
    out.clearedByAnotherFile = note.hidden;
    await transcribe();
    out.failed = await until(() => shownNote()) && note.textContent;
    out.failedStatus = status();
    out.keptAfterStatus = await until(() => status() !== out.failedStatus) && shownNote();
    out.chipGone = $("#job-chip").hidden;
    // The second failure can come back before a poll sees the note hidden: record the change.
    let hiddenOnStart = false;
    const watch = new MutationObserver((records) => {
      if (records.some((m) => m.oldValue === null)) hiddenOnStart = true;
    });
    watch.observe(note, {attributes: true, attributeFilter: ["hidden"], attributeOldValue: true});
    await transcribe();
    out.clearedOnStart = await until(() => hiddenOnStart);
    watch.disconnect();
    out.failedAgain = await until(() => shownNote()) && note.textContent === out.failed;
    return out;
  )",
               {});
  EXPECT_EQ(r["tooLarge"], "「" + stem + ".srt」を読めません: テキストファイルが大きすぎます") << r;
  EXPECT_TRUE(r.value("wrapsAtMinimum", false)) << r;
  EXPECT_EQ(r["unusable"], "「garbled.srt」を読めません: 字幕として読める行がありません") << r;
  EXPECT_EQ(r["dialogSays"], "「garbled.srt」がありますが、字幕として読めません") << r;
  EXPECT_EQ(
      r["declined"],
      json({"「garbled.srt」は字幕として読めません。文字起こしの結果で置き換えますか？", 0, false}))
      << r;
  EXPECT_EQ(r["agreed"], json({true, 2})) << r;
  EXPECT_EQ(test::read_file(media / "garbled.srt"), spaced);
  EXPECT_TRUE(r.value("clearedByAnotherFile", false)) << r;
  const std::string failed = r.value("failed", "");
  EXPECT_TRUE(failed.starts_with("文字起こしに失敗しました: ")) << r;
  EXPECT_NE(failed.find(r.value("failedStatus", "-")), std::string::npos) << r;
  EXPECT_NE(failed.find("\nインターネットに接続できているか確かめてから"), std::string::npos) << r;
  EXPECT_EQ(r["keptAfterStatus"], r["failed"]) << r;
  EXPECT_TRUE(r.value("chipGone", false)) << r;
  EXPECT_TRUE(r.value("clearedOnStart", false)) << r;
  EXPECT_TRUE(r.value("failedAgain", false)) << r;
  EXPECT_EQ(test::read_file(media / (stem + ".srt")).size(), 9u * 1024 * 1024);
}

}  // namespace
