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

  // An 8 s tone under `name` in the media folder: made once, copied under each further name.
  std::string audio(const std::string& name) {
    const fs::path out = media / name;
    fs::create_directories(out.parent_path());
    if (tone.empty()) {
      tone = dir / "tone.mp3";
      EXPECT_TRUE(test::make_media({"-f", "lavfi", "-i", "sine=frequency=330:duration=8", "-c:a",
                                    "libmp3lame", "-b:a", "64k", tone.string()}));
    }
    fs::copy_file(tone, out);
    return out.string();
  }

  fs::path media = dir / "media";
  fs::path tone;
};

// Constants a case's script names, ahead of its body.
std::string with_names(const std::vector<std::pair<std::string, std::string>>& names,
                       const char* body) {
  std::string script;
  for (const auto& [name, value] : names) {
    script += "const " + name + " = " + json(value).dump() + ";\n";
  }
  return script + body;
}

// A video with both sidecars, the file the app starts with: the study panel lists the rows with
// their Japanese, the active row and the caption follow seeks (none in a gap), and a row's
// repeat button sets the loop over the sentence and a second press ends it.
constexpr const char* kVideoRows = R"(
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
  )";

// The memo of an audio file: typed, then the box left, its text reaches "<base>.txt" and the
// page's store; typed and at once another file shown, it is still saved under its own file.
constexpr const char* kMemoLeft = R"(
    const out = {ok: true};
    const box = $("#audio-memo-input");
    await s.emit("open-files", [TALK]);
    await until(() => decodeURIComponent(v.currentSrc).endsWith(TALK) && !box.disabled && v.readyState >= 1);
    box.focus();
    box.value = "first thought\nsecond";
    box.dispatchEvent(new Event("input", {bubbles: true}));
    box.blur();
    const read = async () => (await s.invoke("read_sidecar_text", {path: MEMO})).text;
    out.written = await until(async () => (await read()) === "first thought\nsecond");
    const stored = () => JSON.parse(localStorage.getItem("videoplayer.audioNotes.v1") || "{}")[TALK];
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
  )";

// A memo file another program rewrote after the box read it is not overwritten by the next
// save: the box takes the file's text, as on opening, and the status line says so; the saves
// after that write as usual. The app's own write command, called without an expectation,
// stands in for the other program.
constexpr const char* kMemoRewritten = R"(
    const out = {ok: true};
    const path = MEMO;
    const box = $("#audio-memo-input");
    const read = async () => (await s.invoke("read_sidecar_text", {path})).text;
    const type = (text) => {
      box.focus();
      box.value = text;
      box.dispatchEvent(new Event("input", {bubbles: true}));
      box.blur();
    };
    await s.emit("open-files", [TALK]);
    await until(() => decodeURIComponent(v.currentSrc).endsWith(TALK) && !box.disabled && box.value === "as opened");
    await until(() => status() === "波形を表示しました");
    await s.invoke("write_sidecar_text", {path, contents: "written elsewhere"});
    type("as opened, then typed");
    out.reloaded = await until(() => box.value === "written elsewhere");
    out.status = status();
    out.fileAfterReload = await read();
    out.stored = JSON.parse(localStorage.getItem("videoplayer.audioNotes.v1") || "{}")[TALK];
    type("written elsewhere\nmore");
    out.written = await until(async () => (await read()) === "written elsewhere\nmore");
    type("written elsewhere\nmore\nagain");
    out.writtenAgain = await until(async () => (await read()) === "written elsewhere\nmore\nagain");
    out.boxAtEnd = box.value;
    return out;
  )";

// Another file shown while the first one's sidecars are still being read: the first one's rows
// and memo never appear; a file opened after that shows its own rows only, and the first file
// opened again shows its rows with the Japanese lines of its transcript, and its memo.
constexpr const char* kSidecarAnswers = R"(
    const out = {ok: true};
    const before = (await s.invoke("test.call_log")).length;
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
      if (path === FIRST) hooks.openDroppedFile(new File([bytes], "picked.wav", {type: "audio/wav"}));
    };
    await s.emit("open-files", [FIRST]);
    await until(() => $("#filename").textContent === "picked.wav");
    const answered = async () => (await s.invoke("test.call_log")).slice(before).filter((c) => c.command === "read_sidecar_text" && c.answeredAt !== null).length;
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
    await s.emit("open-files", [SECOND]);
    out.secondRows = await until(() => texts(".audio-transcript-en").join("|") === "New one.|New two.");
    out.noticeWithRows = notice.getClientRects().length > 0;
    out.translateWithRows = [translate.disabled, getComputedStyle(translate).color];
    await sleep(300);
    out.english = texts(".audio-transcript-en");
    out.japanese = $$(".audio-transcript-ja").length;
    // Opened again with nothing in the way: its rows with their Japanese lines, and its memo.
    await s.emit("open-files", [FIRST]);
    out.firstRows = await until(() => texts(".audio-transcript-en").join("|") === "Old one.|Old two.|Old three.");
    out.firstJapanese = texts(".audio-transcript-ja");
    out.firstMemo = await until(() => $("#audio-memo-input").value === "memo of the first file");
    return out;
  )";

// A memo sidecar the page could not read exactly is never replaced: one in Shift_JIS and one
// over the size limit stay byte for byte as they were while the memo is typed, and the status
// line names the file and why; the stored memo is not overwritten with what the page couldn't
// read. An exact UTF-8 memo beside them is shown and rewritten as usual.
constexpr const char* kMemoSidecarsLeft = R"(
    const out = {ok: true};
    const start = (await s.invoke("test.call_log")).length;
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
    localStorage.setItem("videoplayer.audioNotes.v1", JSON.stringify({[SONG]: "kept in the page"}));
    out.song = await typeInto(SONG);
    out.songStored = notes()[SONG];
    out.big = await typeInto(BIG);
    out.plain = await typeInto(PLAIN);
    const writes = (await s.invoke("test.call_log")).slice(start).filter((c) => c.command === "write_sidecar_text");
    out.written = writes.map((c) => c.args.path);
    return out;
  )";

// What went wrong with a file's sentences stays above the list until the learner acts: a
// transcript file too large to read is named, and so is one that holds nothing the reader can
// take (its arrows written apart): the transcription dialog says so too, and replaces it only
// when the learner agrees; a transcription whose model download fails says so and what to check
// after the status line has moved on; starting again clears it, and another file clears it.
// It leaves the window at its minimum size.
constexpr const char* kSentenceProblems = R"(
    const out = {ok: true};
    const before = (await s.invoke("test.call_log")).length;
    const note = $("#transcript-panel-note");
    const run = $("#audio-transcript-run");
    const shownNote = () => !note.hidden && note.textContent;
    const open = async (path) => {
      await s.emit("open-files", [path]);
      await until(() => decodeURIComponent(v.currentSrc).endsWith(path) && !run.disabled);
    };
    const transcribe = async () => {
      run.click();
      if (!$("#transcript-overlay").hidden) $("#transcript-start").click();
    };
    await open(BIG);
    out.tooLarge = await until(() => shownNote()) && shownNote();
    await s.invoke("window.set_size", {label: "main", width: 760, height: 480, logical: true});
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 150))));
    out.wrapsAtMinimum = note.clientWidth > 0 && note.scrollWidth <= note.clientWidth;
    // Asked before a file that is there is replaced: declined, nothing starts; agreed, it does.
    const asked = [];
    const confirm = window.confirm;
    window.confirm = (message) => (asked.push(message), confirm.call(window, message));
    const started = async () => (await s.invoke("test.call_log")).slice(before).filter((c) => c.command === "start_transcript").length;
    await open(GARBLED);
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
    await open(SONG);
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
  )";

// One start walks the cases that need no start of their own, each on the files of its own
// folder: the video the app starts with, then audio files opened in turn; the one that leaves
// the window at its minimum size comes last. The model download the transcriptions try fails.
TEST_F(TranscriptViewTest, VideoRowsMemosSidecarAnswersAndPanelNotesFromOneStart) {
  test::HttpFixture server;
  test::ScopedEnv env({{"MIRAVANE_TEST_WHISPER_MODEL_URL", server.url("/missing-model.bin")}});
  const std::string clip = (media / "clip.webm").string();
  ASSERT_TRUE(
      test::make_media({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=8", "-f", "lavfi",
                        "-i", "sine=frequency=440:duration=8", "-c:v", "libvpx", "-deadline",
                        "realtime", "-b:v", "50k", "-c:a", "libopus", "-shortest", clip}));
  dir.write("media/clip.srt", kEnglishSrt);
  dir.write("media/clip.ja.srt", kJapaneseSrt);

  const std::string left_talk = audio("left/talk.mp3");
  const fs::path left_memo = media / "left" / "talk.txt";

  const std::string rewritten_talk = audio("rewritten/talk.mp3");
  const fs::path rewritten_memo = media / "rewritten" / "talk.txt";
  dir.write("media/rewritten/talk.txt", "as opened");

  const std::string first = audio("dropped/first.mp3");
  const std::string second = audio("dropped/second.mp3");
  dir.write("media/dropped/first.srt",
            "1\n00:00:01,000 --> 00:00:02,000\nOld one.\n古い一\n\n"
            "2\n00:00:02,000 --> 00:00:03,000\nOld two.\n古い二\n\n"
            "3\n00:00:03,000 --> 00:00:04,000\nOld three.\n古い三\n");
  dir.write("media/dropped/first.txt", "memo of the first file");
  dir.write("media/dropped/second.srt",
            "1\n00:00:01,000 --> 00:00:02,000\nNew one.\n\n"
            "2\n00:00:02,000 --> 00:00:03,000\nNew two.\n");

  const fs::path unread = media / "unread";
  const std::string unread_song = audio("unread/song.mp3");
  const std::string unread_big = audio("unread/big.mp3");
  const std::string unread_plain = audio("unread/plain.mp3");
  // "メモ帳" in Shift_JIS.
  const std::string shift_jis = "\x83\x81\x83\x82\x92\xA0";
  dir.write("media/unread/song.txt", shift_jis);
  const std::string large(9 * 1024 * 1024, 'a');
  dir.write("media/unread/big.txt", large);
  dir.write("media/unread/plain.txt", "plain memo");

  const fs::path problems = media / "problems";
  // A long unbroken name, which the note has to wrap inside the panel at the minimum size.
  const std::string stem = "big_" + std::string(80, 'x');
  const std::string problem_big = audio("problems/" + stem + ".mp3");
  const std::string problem_song = audio("problems/song.mp3");
  dir.write("media/problems/" + stem + ".srt", large);
  const std::string garbled = audio("problems/garbled.mp3");
  const std::string spaced = "1\n00:00:01,000 - > 00:00:02,000\nHello there.\n";
  dir.write("media/problems/garbled.srt", spaced);

  json r =
      run(test::cases_in_one_launch({
              {"VideoRowsCaptionAndRepeatFollowPlayback", kVideoRows},
              {"MemoLeftAfterTypingIsWrittenBesideTheAudio",
               with_names({{"TALK", left_talk}, {"MEMO", left_memo.string()}}, kMemoLeft)},
              {"MemoRewrittenElsewhereIsLoadedInsteadOfOverwritten",
               with_names({{"TALK", rewritten_talk}, {"MEMO", rewritten_memo.string()}},
                          kMemoRewritten)},
              {"SidecarAnswersForAFileNoLongerOpenAreDropped",
               with_names({{"FIRST", first}, {"SECOND", second}}, kSidecarAnswers)},
              {"MemoSidecarsThePageCouldNotReadExactlyAreLeftAsTheyAre",
               with_names({{"SONG", unread_song}, {"BIG", unread_big}, {"PLAIN", unread_plain}},
                          kMemoSidecarsLeft)},
              {"SentenceProblemsStayInThePanelNote",
               with_names({{"BIG", problem_big}, {"SONG", problem_song}, {"GARBLED", garbled}},
                          kSentenceProblems)},
          }),
          {clip});

  test::expect_case(r, "VideoRowsCaptionAndRepeatFollowPlayback", [](const json& c) {
    EXPECT_TRUE(c.value("panelShown", false)) << c;
    EXPECT_TRUE(c.value("inPanel", false)) << c;
    EXPECT_EQ(c["english"], json({"First line.", "Second line.", "Third line."})) << c;
    EXPECT_EQ(c["japanese"], json({"一行目", "二行目", ""})) << c;
    EXPECT_TRUE(c.value("activeAt26", false)) << c;
    EXPECT_EQ(c["caption26"], json({"Second line.", "二行目", false})) << c;
    EXPECT_TRUE(c.value("gapCleared", false)) << c;
    EXPECT_EQ(c.value("captionInGap", "?"), "") << c;
    EXPECT_TRUE(c.value("repeatOn", false)) << c;
    EXPECT_EQ(c["repeatingRows"], json({false, true, false})) << c;
    EXPECT_GE(c.value("playingFrom", 0.0), 2.0) << c;
    EXPECT_LT(c.value("playingFrom", 0.0), 5.0) << c;
    EXPECT_TRUE(c.value("repeatOff", false)) << c;
    EXPECT_TRUE(c.value("panelBack", false)) << c;
  });

  test::expect_case(r, "MemoLeftAfterTypingIsWrittenBesideTheAudio", [&](const json& c) {
    EXPECT_TRUE(c.value("written", false)) << c;
    EXPECT_EQ(c.value("stored", ""), "first thought\nsecond") << c;
    EXPECT_EQ(c.value("storedOnSwitch", ""), "first thought\nsecond\nthird") << c;
    EXPECT_EQ(c.value("boxAfterSwitch", "?"), "") << c;
    EXPECT_TRUE(c.value("writtenOnSwitch", false)) << c;
    EXPECT_EQ(test::read_file(left_memo), "first thought\nsecond\nthird");
  });

  test::expect_case(r, "MemoRewrittenElsewhereIsLoadedInsteadOfOverwritten", [&](const json& c) {
    EXPECT_TRUE(c.value("reloaded", false)) << c;
    EXPECT_EQ(c.value("status", ""),
              "「talk.txt」がほかのアプリで書き換えられていたため、読み込み直しました")
        << c;
    EXPECT_EQ(c.value("fileAfterReload", ""), "written elsewhere") << c;
    EXPECT_EQ(c.value("stored", ""), "written elsewhere") << c;
    EXPECT_TRUE(c.value("written", false)) << c;
    EXPECT_TRUE(c.value("writtenAgain", false)) << c;
    EXPECT_EQ(c.value("boxAtEnd", ""), "written elsewhere\nmore\nagain") << c;
    EXPECT_EQ(test::read_file(rewritten_memo), "written elsewhere\nmore\nagain");
  });

  test::expect_case(r, "SidecarAnswersForAFileNoLongerOpenAreDropped", [](const json& c) {
    EXPECT_TRUE(c.value("readsAnswered", false)) << c;
    EXPECT_EQ(c.value("rowsAfterDrop", -1), 0) << c;
    EXPECT_TRUE(c.value("emptyNoteShown", false)) << c;
    EXPECT_EQ(c["noticeWithoutRows"], json({true, true})) << c;
    EXPECT_EQ(c["noticeWithRows"], false) << c;
    EXPECT_EQ(c["translateWithoutRows"][0], true) << c;
    EXPECT_EQ(c["translateWithRows"][0], false) << c;
    EXPECT_NE(c["translateWithoutRows"][1], c["translateWithRows"][1]) << c;
    EXPECT_EQ(c.value("memoAfterDrop", "?"), "") << c;
    EXPECT_TRUE(c.value("secondRows", false)) << c;
    EXPECT_EQ(c["english"], json({"New one.", "New two."})) << c;
    EXPECT_EQ(c.value("japanese", -1), 0) << c;
    EXPECT_TRUE(c.value("firstRows", false)) << c;
    EXPECT_EQ(c["firstJapanese"], json({"古い一", "古い二", "古い三"})) << c;
    EXPECT_TRUE(c.value("firstMemo", false)) << c;
  });

  test::expect_case(
      r, "MemoSidecarsThePageCouldNotReadExactlyAreLeftAsTheyAre", [&](const json& c) {
        EXPECT_EQ(c["song"]["shown"], "kept in the page") << c;
        EXPECT_EQ(c["song"]["status"], "「song.txt」は UTF-8 ではないため、書き換えずに残しました")
            << c;
        EXPECT_EQ(c["songStored"], "kept in the page word") << c;
        EXPECT_EQ(c["big"]["shown"], "") << c;
        EXPECT_EQ(c["big"]["status"],
                  "「big.txt」を読めないため、書き換えずに残しました: "
                  "テキストファイルが大きすぎます")
            << c;
        EXPECT_EQ(c["plain"]["shown"], "plain memo") << c;
        EXPECT_EQ(c["written"], json({(unread / "plain.txt").string()})) << c;
        EXPECT_EQ(test::read_file(unread / "song.txt"), shift_jis);
        EXPECT_EQ(test::read_file(unread / "big.txt"), large);
        EXPECT_EQ(test::read_file(unread / "plain.txt"), "plain memo word");
      });

  test::expect_case(r, "SentenceProblemsStayInThePanelNote", [&](const json& c) {
    EXPECT_EQ(c["tooLarge"], "「" + stem + ".srt」を読めません: テキストファイルが大きすぎます")
        << c;
    EXPECT_TRUE(c.value("wrapsAtMinimum", false)) << c;
    EXPECT_EQ(c["unusable"], "「garbled.srt」を読めません: 字幕として読める行がありません") << c;
    EXPECT_EQ(c["dialogSays"], "「garbled.srt」がありますが、字幕として読めません") << c;
    EXPECT_EQ(c["declined"],
              json({"「garbled.srt」は字幕として読めません。文字起こしの結果で置き換えますか？", 0,
                    false}))
        << c;
    EXPECT_EQ(c["agreed"], json({true, 2})) << c;
    EXPECT_EQ(test::read_file(problems / "garbled.srt"), spaced);
    EXPECT_TRUE(c.value("clearedByAnotherFile", false)) << c;
    const std::string failed = c.value("failed", "");
    EXPECT_TRUE(failed.starts_with("文字起こしに失敗しました: ")) << c;
    EXPECT_NE(failed.find(c.value("failedStatus", "-")), std::string::npos) << c;
    EXPECT_NE(failed.find("\nインターネットに接続できているか確かめてから"), std::string::npos)
        << c;
    EXPECT_EQ(c["keptAfterStatus"], c["failed"]) << c;
    EXPECT_TRUE(c.value("chipGone", false)) << c;
    EXPECT_TRUE(c.value("clearedOnStart", false)) << c;
    EXPECT_TRUE(c.value("failedAgain", false)) << c;
    EXPECT_EQ(test::read_file(problems / (stem + ".srt")).size(), 9u * 1024 * 1024);
  });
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

// 100,000 sentences with their Japanese lines, reached by dragging the scroll bar: the editor
// opened there by a row's pen keeps its row where it stands, and the caret, while the list is
// drawn again (the Japanese lines hidden and shown, as when they arrive while one types), and
// Enter saves what was typed into the transcript.
TEST_F(TranscriptViewTest, AnEditorDeepInALongListKeepsItsPlaceAndCaret) {
  constexpr int kCount = 100000;
  const std::string talk = audio("long.mp3");
  const fs::path srt = media / "long.srt";
  ASSERT_TRUE(test::make_long_srt(srt.string(), kCount, 0.6));
  ASSERT_TRUE(test::make_long_srt((media / "long.ja.srt").string(), kCount, 0.6, {"--japanese"}));
  json r = run(R"(
    const out = {ok: true, places: []};
    const list = $("#audio-transcript-list");
    const frames = async (n) => { for (let i = 0; i < n; i++) await new Promise((r) => requestAnimationFrame(r)); };
    const inView = (el) => {
      const a = el.getBoundingClientRect(), b = list.getBoundingClientRect();
      return el.isConnected && a.top >= b.top - 1 && a.bottom <= b.bottom + 1;
    };
    out.listed = await until(() => $(".audio-transcript-row")?.getAttribute("aria-setsize") === "100000" &&
                                   $(".audio-transcript-ja") !== null && v.readyState >= 1);
    v.pause();
    const said = statusSaid();
    const jaButton = $("#audio-transcript-ja");
    const box = () => $(".sentence-editor-input");
    for (const [k, fraction] of [0.35, 0.6, 0.85].entries()) {
      // The thumb pressed where the scroll offset puts it and dragged down the bar, in steps.
      const b = list.getBoundingClientRect();
      const x = b.right - 4;
      const from = b.top + 8 + (list.scrollTop / (list.scrollHeight - list.clientHeight)) * (b.height - 24);
      const to = b.top + 8 + fraction * (b.height - 24);
      await s.invoke("test.pointer_at", {x, y: from});
      await s.invoke("test.button_at", {x, y: from, down: true});
      for (let step = 1; step <= 8; step++) {
        await s.invoke("test.pointer_at", {x, y: from + ((to - from) * step) / 8, held: true});
        await frames(1);
      }
      await s.invoke("test.button_at", {x, y: to, down: false});
      const reached = list.scrollTop / list.scrollHeight;
      // A row in the middle of the view, once the rows there are drawn and hold still.
      await until(() => $$(".audio-transcript-row").some(inView));
      const rows = $$(".audio-transcript-row").filter(inView);
      const row = rows[Math.floor(rows.length / 2)];
      await holdsStill(row);
      const index = Number(row.dataset.row);
      const opened = await pressOn(row.querySelector('[data-row-tool="edit"]')) &&
                     await until(() => box() !== null && document.activeElement === box());
      for (const key of ["z", "q", String(k + 1)]) await s.invoke("test.press_key", {key});
      await until(() => box()?.value.endsWith("zq" + (k + 1)));
      const typed = box()?.value ?? null;
      const top = box()?.getBoundingClientRect().top;
      const held = [];
      for (const shows of [false, true]) {
        jaButton.click();
        await until(() => ($(".audio-transcript-ja") !== null) === shows);
        await frames(3);
        held.push([inView(box()), document.activeElement === box(), Math.round(box().getBoundingClientRect().top - top)]);
      }
      said.length = 0;
      await s.invoke("test.press_key", {key: "Return"});
      const saved = await until(() => said.includes("英文を直しました") && box() === null);
      out.places.push({index, reached: reached > fraction * 0.5, opened, typed, held, saved});
    }
    return out;
  )",
               {talk});
  EXPECT_TRUE(r.value("listed", false)) << r;
  const std::string file = test::read_file(srt);
  const auto texts = test::long_srt_texts();
  ASSERT_EQ(r["places"].size(), 3u) << r;
  for (std::size_t k = 0; k < 3; ++k) {
    const json& place = r["places"][k];
    SCOPED_TRACE(place.dump());
    const int index = place.value("index", -1);
    ASSERT_GE(index, 0);
    const std::string line = texts[index % texts.size()] + "zq" + std::to_string(k + 1);
    EXPECT_TRUE(place.value("reached", false));
    EXPECT_TRUE(place.value("opened", false));
    EXPECT_EQ(place["typed"], line);
    EXPECT_EQ(place["held"], json({{true, true, 0}, {true, true, 0}}));
    EXPECT_TRUE(place.value("saved", false));
    // In its own cue, however that cue's lines and tags are written.
    EXPECT_EQ(test::long_srt_cue_text(file, index), line);
  }
}

}  // namespace
