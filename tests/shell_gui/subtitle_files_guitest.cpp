// Subtitle corrections in the real application under X, read back from the files: a video
// opened again shows what its files hold (its Japanese lines included); typed text reads back as
// typed, and text a subtitle file would take for formatting is refused in the editor; an open
// editor keeps what was typed when the list is drawn again; a correction that was not written
// (a file not in UTF-8, a folder that can't be written) leaves the row as it was and keeps its
// reason beside the editor while the waveform's messages pass through the status line; a cue
// without an English line keeps its lines, and a short Chinese file its Chinese, when corrected.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/identity.h"
#include "platform/process.h"
#include "shell_gui/main_window_launch.h"
#include "support/engine_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// After the shared helpers: the rows, the row's pen and Enter, and every text the status line
// shows, in turn.
constexpr const char* kSubtitlePageHelpers = R"(
  const v = $("#video");
  const english = () => $$(".audio-transcript-en").map((e) => e.textContent);
  const japanese = () => $$(".audio-transcript-line").map((l) => l.querySelector(".audio-transcript-ja")?.textContent ?? "");
  const box = () => $(".sentence-editor-input");
  const note = () => { const n = $(".sentence-editor-note"); return n === null || n.hidden ? "" : n.textContent; };
  const pen = async (i) => {
    const r = $$(".audio-transcript-row")[i].querySelector('[data-row-tool="edit"]').getBoundingClientRect();
    await s.invoke("test.click_at", {x: r.left + r.width / 2, y: r.top + r.height / 2});
    return await until(() => box() !== null && document.activeElement === box());
  };
  const enter = () => s.invoke("test.press_key", {key: "Return"});
  const said = [];
  new MutationObserver((records) => {
    for (const m of records) said.push(...[...m.addedNodes].map((n) => n.textContent), ...(m.type === "characterData" ? [m.target.data] : []));
  }).observe($("#status"), {childList: true, characterData: true, subtree: true});
  const playing = (path) => decodeURIComponent(v.currentSrc).endsWith(path.split("/").pop());
)";
const std::string kSubtitlePrelude =
    std::string(test::kLaunchBasics) + test::kPageHooks + kSubtitlePageHelpers;

// A film's start: two speakers at one time, each with a line of their own in the Japanese file.
constexpr const char* kFilmSrt =
    "1\r\n00:00:01,000 --> 00:00:02,000\r\nWhat's the score?\r\n\r\n"
    "2\r\n00:00:02,500 --> 00:00:04,000\r\n<i>Three to five.</i>\r\n\r\n"
    "3\r\n00:00:04,500 --> 00:00:06,000\r\n- Who's there?\r\n\r\n"
    "4\r\n00:00:04,500 --> 00:00:06,000\r\n- Only me.\r\n";
constexpr const char* kFilmJaSrt =
    "1\r\n00:00:01,000 --> 00:00:02,000\r\nスコアは？\r\n\r\n"
    "2\r\n00:00:02,500 --> 00:00:04,000\r\n<i>3対5。</i>\r\n\r\n"
    "3\r\n00:00:04,500 --> 00:00:06,000\r\n誰だ？\r\n\r\n"
    "4\r\n00:00:04,500 --> 00:00:06,000\r\n僕だよ。\r\n";

class SubtitleFilesTest : public test::MainWindowLaunch {
 protected:
  void SetUp() override {
    MainWindowLaunch::SetUp();
    fs::create_directories(media);
  }

  std::string audio(const std::string& name, int seconds = 8) {
    std::string out = (media / name).string();
    EXPECT_TRUE(test::make_media({"-f", "lavfi", "-i",
                                  "sine=frequency=330:duration=" + std::to_string(seconds), "-c:a",
                                  "libmp3lame", "-b:a", "32k", out}));
    return out;
  }

  fs::path media = dir / "media";
};

// A folder and its files that no program may write, root included (immutable where
// permissions don't bind); undone on leaving so that the test's folder can be removed.
class Unwritable {
 public:
  explicit Unwritable(fs::path folder) : folder_(std::move(folder)) {
    for (const auto& entry : fs::directory_iterator(folder_)) paths_.push_back(entry.path());
    paths_.push_back(folder_);
    for (const auto& p : paths_) {
      fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
    if (!writable()) return;
    for (const auto& p : paths_) {
      const auto run = platform::run_captured({"chattr", "+i", p.string()});
      if (run && run->status.success()) immutable_.push_back(p);
    }
  }
  ~Unwritable() {
    for (const auto& p : immutable_) (void)platform::run_captured({"chattr", "-i", p.string()});
    for (const auto& p : paths_) fs::permissions(p, fs::perms::owner_write, fs::perm_options::add);
  }
  Unwritable(const Unwritable&) = delete;
  Unwritable& operator=(const Unwritable&) = delete;

  // Whether a file can still be made in the folder or one of its files opened for writing.
  bool writable() const {
    const fs::path probe = folder_ / ".probe";
    bool any = false;
    if (const int fd = ::creat(probe.c_str(), 0600); fd >= 0) {
      ::close(fd);
      fs::remove(probe);
      any = true;
    }
    for (const auto& p : paths_) {
      if (p == folder_) continue;
      if (const int fd = ::open(p.c_str(), O_WRONLY); fd >= 0) {
        ::close(fd);
        any = true;
      }
    }
    return any;
  }

 private:
  fs::path folder_;
  std::vector<fs::path> paths_;
  std::vector<fs::path> immutable_;
};

// A video with a transcript and its Japanese file, equal times, two cues at one start, tags in
// both (shown without them). The equal-start rows show their own Japanese lines. A sentence
// typed with "<" and ">" is saved and reads back as typed; one with an override block is refused
// in the editor before anything changes. The show-Japanese switch redraws the list while an
// editor is open: it stays, with what was typed and the caret. After another file, the video
// opened again shows its files: the correction and every Japanese line. Only the corrected cue
// differs in either file.
TEST_F(SubtitleFilesTest, AVideoOpenedAgainShowsWhatItsFilesHold) {
  const std::string clip = (media / "film.webm").string();
  ASSERT_TRUE(
      test::make_media({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=8", "-f", "lavfi",
                        "-i", "sine=frequency=440:duration=8", "-c:v", "libvpx", "-deadline",
                        "realtime", "-b:v", "50k", "-c:a", "libopus", "-shortest", clip}));
  dir.write("media/film.srt", kFilmSrt);
  dir.write("media/film.ja.srt", kFilmJaSrt);
  const std::string other = audio("other.mp3");
  json r = launch(kSubtitlePrelude + R"(
    const out = {ok: true};
    const clip = )" + json(clip).dump() +
                      R"(;
    const other = )" + json(other).dump() +
                      R"(;
    await until(() => v.readyState >= 1);
    v.pause();
    const panel = $('[data-toolbar-id="transcript"]');
    await until(() => !panel.disabled);
    panel.click();
    out.shown = await until(() => english().length === 4 && japanese()[3] !== "");
    out.first = [english(), japanese()];
    // Typed with "<" and ">": saved, and read back as typed.
    await pen(0);
    box().value = "Score: 3 < 5 and 7 > 6.";
    await enter();
    out.typedSaved = await until(() => box() === null && said.includes("英文を直しました"));
    out.typedRow = english()[0];
    // An override block would be read as formatting: refused, nothing changes.
    await pen(1);
    box().value = "{\\an8}Three to five.";
    said.length = 0;
    await enter();
    out.overrideRefused = await until(() => note() !== "");
    out.afterOverride = [note(), box()?.value ?? null, english()[1], said.includes("英文を直しました")];
    // The list drawn again under the open editor.
    box().value = "Three to six.";
    box().setSelectionRange(6, 8);
    const toggle = $("#audio-transcript-ja");
    toggle.click();
    out.redrawn = await until(() => japanese().every((line) => line === ""));
    out.afterRedraw = [box()?.value ?? null, document.activeElement === box(), box()?.selectionStart, box()?.selectionEnd, note()];
    toggle.click();
    await until(() => japanese()[3] !== "");
    out.afterSecondRedraw = [box()?.value ?? null, $$(".sentence-editor").length];
    box()?.dispatchEvent(new KeyboardEvent("keydown", {key: "Escape", bubbles: true, cancelable: true}));
    await s.emit("open-files", [other]);
    await until(() => playing(other) && english().length === 0);
    await s.emit("open-files", [clip]);
    out.reopened = await until(() => playing(clip) && english().length === 4 && japanese()[3] !== "");
    out.again = [english(), japanese()];
    return out;
  )",
                  {clip});
  EXPECT_TRUE(r.value("shown", false)) << r;
  const json texts = {"What's the score?", "Three to five.", "- Who's there?", "- Only me."};
  const json lines = {"スコアは？", "3対5。", "誰だ？", "僕だよ。"};
  EXPECT_EQ(r["first"], json({texts, lines})) << r;
  EXPECT_TRUE(r.value("typedSaved", false)) << r;
  EXPECT_EQ(r["typedRow"], "Score: 3 < 5 and 7 > 6.") << r;
  EXPECT_TRUE(r.value("overrideRefused", false)) << r;
  EXPECT_EQ(
      r["afterOverride"],
      json({"「{\\an8}」は字幕ファイルでは書式として読まれるため、打ったとおりには保存できません",
            "{\\an8}Three to five.", "Three to five.", false}))
      << r;
  EXPECT_TRUE(r.value("redrawn", false)) << r;
  // What was typed, where the caret was, and the refusal still beside it (nothing typed since).
  EXPECT_EQ(r["afterRedraw"], json({"Three to six.", true, 6, 8, r["afterOverride"][0]})) << r;
  EXPECT_EQ(r["afterSecondRedraw"], json({"Three to six.", 1})) << r;
  EXPECT_TRUE(r.value("reopened", false)) << r;
  json corrected = texts;
  corrected[0] = "Score: 3 < 5 and 7 > 6.";
  EXPECT_EQ(r["again"], json({corrected, lines})) << r;
  std::string want = kFilmSrt;
  want.replace(want.find("What's the score?"), 17, "Score: 3 < 5 and 7 > 6.");
  EXPECT_EQ(test::read_file(media / "film.srt"), want);
  EXPECT_EQ(test::read_file(media / "film.ja.srt"), kFilmJaSrt);
}

// A transcript in Windows-1252 beside a long recording: a correction is refused before the row
// changes, and the reason stays beside the editor while the waveform's messages come and go.
// Its Japanese file, timed apart from every sentence, is named in the panel note; so is one in
// another format beside the next file.
// Then a transcript in a folder that can't be written: the write fails, the row stays as it was,
// the editor keeps what was typed with the reason, "Sentence corrected" never shows, and a second
// try fails for the same reason (not as a sentence missing from the file). Both files stay as
// they were.
TEST_F(SubtitleFilesTest, ACorrectionNotWrittenLeavesTheRowAndKeepsItsReason) {
  const std::string latin = audio("latin.mp3", 600);
  const std::string cp1252 =
      "1\r\n00:00:01,000 --> 00:00:02,000\r\nIt costs \xA3"
      "3.\r\n";
  dir.write("media/latin.srt", cp1252);
  fs::create_directories(media / "ro");
  const std::string talk = (media / "ro" / "talk.mp3").string();
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "sine=frequency=330:duration=8", "-c:a",
                                "libmp3lame", "-b:a", "32k", talk}));
  const std::string srt =
      "1\n00:00:01,000 --> 00:00:02,000\nFirst line.\n\n"
      "2\n00:00:03,000 --> 00:00:04,000\nSecond line.\n";
  dir.write("media/ro/talk.srt", srt);
  // Japanese files that show nothing: timed apart from every sentence, and another format.
  const std::string apart = "1\n00:00:05,000 --> 00:00:06,000\n遠い。\n";
  dir.write("media/latin.ja.srt", apart);
  const std::string microdvd = "{1}{25}こんにちは\n{26}{50}さよなら\n";
  dir.write("media/ro/talk.ja.srt", microdvd);
  Unwritable folder(media / "ro");
  if (folder.writable()) GTEST_SKIP() << "no folder here can be made unwritable for this user";
  json r = launch(kSubtitlePrelude + R"(
    const out = {ok: true};
    const talk = )" + json(talk).dump() +
                      R"(;
    const panelNote = () => { const n = $("#transcript-panel-note"); return n.hidden ? "" : n.textContent; };
    out.latinRows = await until(() => english().length === 1);
    out.latinNote = await until(() => panelNote().includes("latin.srt")) && panelNote();
    out.latinPen = await pen(0);
    box().value = "It costs three pounds.";
    const refusedAt = said.length;
    await enter();
    out.refused = await until(() => note() !== "");
    // The waveform of the long recording is still being read: its messages pass through the
    // status line after the refusal.
    for (let i = 0; i < 1500 && !said.includes("波形を表示しました"); i++) await sleep(20);
    out.waveformAfter = said.slice(refusedAt).includes("波形を表示しました");
    await sleep(200);
    out.afterWaveform = [note(), box()?.value ?? null, english()[0], status() === note()];
    box()?.dispatchEvent(new KeyboardEvent("keydown", {key: "Escape", bubbles: true, cancelable: true}));
    await s.emit("open-files", [talk]);
    out.talkRows = await until(() => playing(talk) && english().length === 2);
    out.talkNote = await until(() => panelNote().includes("talk.ja.srt")) && panelNote();
    said.length = 0;
    const tries = [];
    for (const typed of ["Second line, corrected.", "Second line, again."]) {
      await pen(1);
      const opened = box().value;
      box().value = typed;
      await enter();
      const failed = await until(() => note() !== "" || box() === null);
      tries.push([failed, opened, note(), box()?.value ?? null, english()[1]]);
      box()?.dispatchEvent(new KeyboardEvent("keydown", {key: "Escape", bubbles: true, cancelable: true}));
    }
    out.tries = tries;
    out.neverSaid = said.filter((t) => t === "英文を直しました").length;
    return out;
  )",
                  {latin});
  EXPECT_TRUE(r.value("latinRows", false)) << r;
  EXPECT_TRUE(r.value("refused", false)) << r;
  const std::string reason = "「latin.srt」は UTF-8 ではないため、書き換えずに残しました";
  EXPECT_EQ(r["afterWaveform"], json({reason, "It costs three pounds.",
                                      "It costs \xEF\xBF\xBD"
                                      "3.",
                                      false}))
      << r;
  EXPECT_TRUE(r.value("talkRows", false)) << r;
  // The transcript file says how it is shown, under the Japanese file's note.
  EXPECT_EQ(r["latinNote"],
            "「latin.ja.srt」の字幕は、どの文とも時刻が合いません\n「latin.srt」は UTF-8 ではないた"
            "め、読めない文字を置き換えて表示しています。確かめずに書き換えることはしません")
      << r;
  EXPECT_EQ(r["talkNote"], "「talk.ja.srt」を読めません: 字幕として読める行がありません") << r;
  ASSERT_EQ(r["tries"].size(), 2u) << r;
  for (const auto& t : r["tries"]) {
    EXPECT_TRUE(t[0].get<bool>()) << r;
    EXPECT_EQ(t[1], "Second line.") << r;
    const std::string said = t[2];
    EXPECT_TRUE(said.starts_with("テキストファイルを保存できません")) << r;
    EXPECT_EQ(t[4], "Second line.") << r;
  }
  EXPECT_EQ(r["tries"][0][3], "Second line, corrected.") << r;
  EXPECT_EQ(r["tries"][1][3], "Second line, again.") << r;
  EXPECT_EQ(r.value("neverSaid", -1), 0) << r;
  EXPECT_EQ(test::read_file(media / "latin.srt"), cp1252);
  EXPECT_EQ(test::read_file(media / "ro" / "talk.srt"), srt);
  EXPECT_EQ(test::read_file(media / "latin.ja.srt"), apart);
  EXPECT_EQ(test::read_file(media / "ro" / "talk.ja.srt"), microdvd);
}

// Three files, each read again after its changes and both of its files' bytes compared, with the
// engine stand-in translating corrected lines:
// - a transcript with Japanese lines of its own and no Japanese file: Japanese (kana, or
//   ideographs alone) typed into a cue that has a Japanese line is refused; a cue written only in
//   Japanese, corrected, gets no new Japanese line (none is shown, none is said written, and the
//   status line says why); a sentence holding a time range is saved and reads back whole with its
//   new Japanese line, said written into the transcript, while one that starts with times is
//   refused;
// - the learner's own subtitles: "Transcribe" asks before replacing them, and on a no nothing
//   runs (no check, no FFmpeg, no job);
// - a Japanese file in CP932: its lines show, the panel says how it was read, and a corrected
//   sentence's new Japanese line is not written into it, said not saved, with the reason.
TEST_F(SubtitleFilesTest, WhatIsSaidSavedIsWhatTheFilesHoldAfterTheyAreReadAgain) {
  test::install_engine_standin(dir / "data" / config::kToolsFolderName / "live-translate");
  fs::create_directories(dir / "home");
  const std::string bilingual = audio("bilingual.mp3");
  const std::string own = audio("own.mp3");
  const std::string sjis = audio("sjis.mp3");
  const std::string bilingual_srt =
      "1\r\n00:00:01,000 --> 00:00:02,000\r\nGood morning.\r\n\xE3\x81\x8A\xE3\x81\xAF\xE3\x82"
      "\x88\xE3\x81\x86\xE3\x80\x82\r\n\r\n"
      "2\r\n00:00:03,000 --> 00:00:04,000\r\n<i>\xE9\xA7\x85\xE5\x89\x8D</i>\r\n\r\n"
      "3\r\n00:00:05,000 --> 00:00:06,000\r\nThis place.\r\n\xE3\x81\x93\xE3\x81\xAE\xE5\xA0\xB4"
      "\xE6\x89\x80\xE3\x80\x82\r\n\r\n"
      "4\r\n00:00:07,000 --> 00:00:07,500\r\nSee you.\r\nまたね。\r\n";
  dir.write("media/bilingual.srt", bilingual_srt);
  const std::string own_srt =
      "1\r\n00:00:00,500 --> 00:00:02,000\r\n<i>My own</i> line.\r\n\r\n"
      "2\r\n00:00:02,500 --> 00:00:04,000\r\n{\\an8}Second <b>own</b> line.\r\n";
  dir.write("media/own.srt", own_srt);
  const std::string sjis_srt =
      "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello.\r\n\r\n"
      "2\r\n00:00:03,000 --> 00:00:04,000\r\nSee you.\r\n";
  const std::string sjis_ja =
      "1\r\n00:00:01,000 --> 00:00:02,000\r\n\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\x81\x42\r\n"
      "\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\n\x82\xDC\x82\xBD\x82\xCB\x81\x42\r\n";
  dir.write("media/sjis.srt", sjis_srt);
  dir.write("media/sjis.ja.srt", sjis_ja);
  // Translations holding kana, as a Japanese line must to read back as one.
  const std::vector<std::string> engine = {
      "env", "HOME=" + (dir / "home").string(),
      "MIRAVANE_TEST_TRANSLATION_PORT=" + std::to_string(test::free_loopback_port()),
      "STANDIN_ANSWER_PREFIX=訳す:"};
  json r = launch(kSubtitlePrelude + "const FILES = " +
                      json({{"bilingual", bilingual}, {"own", own}, {"sjis", sjis}}).dump() +
                      R"(;
    const out = {ok: true};
    const panelNote = () => { const n = $("#transcript-panel-note"); return n.hidden ? "" : n.textContent; };
    const open = async (path, rows) => {
      await s.emit("open-files", [path]);
      return until(() => playing(path) && english().length === rows && !$("#audio-transcript-run").disabled);
    };
    const escape = () => box()?.dispatchEvent(new KeyboardEvent("keydown", {key: "Escape", bubbles: true, cancelable: true}));
    // A correction typed and saved; answers the note beside the editor when it was refused.
    const correct = async (i, typed) => {
      await pen(i);
      box().value = typed;
      said.length = 0;
      await enter();
      await until(() => note() !== "" || said.includes("英文を直しました"));
      const refused = note();
      escape();
      return refused;
    };
    const wrote = (name) => "直した文の日本語訳を「" + name + "」に書き込みました";
    const retranslated = (done) => until(() => said.some((t) => t.startsWith("直した文の日本語訳を") || t === done));

    out.bilingualShown = await until(() => playing(FILES.bilingual) && english().length === 4 && japanese()[2] !== "");
    out.bilingualFirst = [english(), japanese()];
    out.japaneseTyped = await correct(0, "おはよう、みんな。");
    out.ideographsTyped = await correct(0, "早上好。");
    out.onlyJapanese = await correct(1, "駅の前");
    const noLine = "この字幕は日本語だけで書かれているため、訳を書き込む行がありません";
    out.onlyJapaneseAfter = [await retranslated(noLine), said.slice(), japanese()[1]];
    const typed = "This beautiful place. Open 9:00 --> 17:00 daily.";
    out.timeRange = await correct(2, typed);
    out.timeRangeAfter = [await retranslated(null), said.includes(wrote("bilingual.srt"))];
    out.newLine = japanese()[2];
    out.startsWithTimes = await correct(0, "9:00 --> 17:00 daily.");

    out.ownShown = await open(FILES.own, 2);
    const asked = [];
    const confirm = window.confirm;
    window.confirm = (message) => (asked.push(message), confirm.call(window, message));
    const log = async () => (await s.invoke("test.call_log")).map((c) => c.command);
    const opening = (await log()).length;
    $("#audio-transcript-run").click();
    // The dialog checks what the job needs as it opens: only what follows the start counts.
    out.dialogOpen = await until(() => !$("#transcript-overlay").hidden) &&
      await until(async () => (await log()).slice(opening).includes("check_transcript_ready"));
    const before = (await log()).length;
    await s.invoke("test.answer_confirm", {answer: false});
    $("#transcript-start").click();
    const work = ["check_transcript_ready", "ensure_ffmpeg", "start_transcript"];
    const worked = async () => (await log()).slice(before).filter((c) => work.includes(c));
    await until(async () => asked.length > 0 || (await worked()).length > 0);
    // A start would follow the answer at once.
    await sleep(1500);
    out.declined = [asked, await worked(), $("#transcript-overlay").hidden, $("#job-chip").hidden, english()];
    window.confirm = confirm;
    $("#transcript-cancel").click();
    await until(() => $("#transcript-overlay").hidden);

    out.sjisShown = await open(FILES.sjis, 2) && await until(() => japanese()[1] !== "");
    out.sjisFirst = [japanese(), await until(() => panelNote() !== "") && panelNote()];
    const kept = "直した文の日本語訳は保存されていません: 「sjis.ja.srt」は UTF-8 ではないため、書き換えずに残しました";
    out.sjisCorrected = await correct(0, "Hello there.");
    out.sjisAfter = [await retranslated(kept), said.includes(kept), japanese()];

    out.reopened = await open(FILES.bilingual, 4) && await until(() => japanese()[2] !== "");
    out.bilingualAgain = [english(), japanese()];
    out.sjisReopened = await open(FILES.sjis, 2) && await until(() => japanese()[1] !== "");
    out.sjisAgain = [english(), japanese()];
    return out;
  )",
                  {bilingual}, "ja", engine);
  EXPECT_TRUE(r.value("bilingualShown", false)) << r;
  const json first_en = {"Good morning.", "駅前", "This place.", "See you."};
  EXPECT_EQ(r["bilingualFirst"], json({first_en, {"おはよう。", "", "この場所。", "またね。"}}))
      << r;
  EXPECT_EQ(r["japaneseTyped"],
            "この文には日本語の行があり、日本語を入れるとその行として読まれるため、打ったとおりには"
            "保存できません")
      << r;
  EXPECT_EQ(r["ideographsTyped"], r["japaneseTyped"]) << r;
  EXPECT_EQ(r["onlyJapanese"], "") << r;
  // The English correction is saved; its new Japanese line has nowhere to go, and says so.
  const json& only = r["onlyJapaneseAfter"];
  EXPECT_TRUE(only[0].get<bool>()) << r;
  EXPECT_FALSE(std::any_of(only[1].begin(), only[1].end(), [](const json& t) {
    return t.get<std::string>().starts_with("直した文の日本語訳を");
  })) << r;
  EXPECT_EQ(std::count(only[1].begin(), only[1].end(),
                       json("この字幕は日本語だけで書かれているため、訳を書き込む行がありません")),
            1)
      << r;
  EXPECT_EQ(only[2], "") << r;
  EXPECT_EQ(r["timeRange"], "") << r;
  EXPECT_EQ(r["timeRangeAfter"], json({true, true})) << r;
  const std::string new_line = r.value("newLine", "");
  EXPECT_NE(new_line.find("17:00"), std::string::npos) << r;
  EXPECT_EQ(r["startsWithTimes"],
            "「9:00 --> 17:00」は字幕ファイルでは時刻の行として読まれるため、打ったとおりには保存"
            "できません")
      << r;

  EXPECT_TRUE(r.value("ownShown", false)) << r;
  EXPECT_TRUE(r.value("dialogOpen", false)) << r;
  EXPECT_EQ(r["declined"], json({{"「own.srt」があります。文字起こしの結果で置き換えますか？"},
                                 json::array(),
                                 false,
                                 true,
                                 {"My own line.", "Second own line."}}))
      << r;

  EXPECT_TRUE(r.value("sjisShown", false)) << r;
  EXPECT_EQ(
      r["sjisFirst"],
      json({{"こんにちは。", "またね。"},
            "「sjis.ja.srt」は Shift_JIS（CP932）の字幕として読みました。書き換えはしません"}))
      << r;
  EXPECT_EQ(r["sjisCorrected"], "") << r;
  EXPECT_EQ(r["sjisAfter"], json({true, true, {"こんにちは。", "またね。"}})) << r;

  // Read again, each file shows what it holds: the corrections, the time range whole with its
  // new Japanese line, no line for the Japanese-only cue.
  EXPECT_TRUE(r.value("reopened", false)) << r;
  const json typed = "This beautiful place. Open 9:00 --> 17:00 daily.";
  EXPECT_EQ(r["bilingualAgain"], json({{"Good morning.", "駅の前", typed, "See you."},
                                       {"おはよう。", "", new_line, "またね。"}}))
      << r;
  EXPECT_TRUE(r.value("sjisReopened", false)) << r;
  EXPECT_EQ(r["sjisAgain"], json::array({json::array({"Hello there.", "See you."}),
                                         json::array({"こんにちは。", "またね。"})}))
      << r;
  std::string bilingual_after = bilingual_srt;
  const auto swap = [&](std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  swap(bilingual_after, "<i>駅前</i>", "<i>駅の前</i>");
  swap(bilingual_after, "This place.", typed.get<std::string>());
  swap(bilingual_after, "この場所。", new_line);
  EXPECT_EQ(test::read_file(media / "bilingual.srt"), bilingual_after);
  EXPECT_FALSE(fs::exists(media / "bilingual.ja.srt"));
  EXPECT_EQ(test::read_file(media / "own.srt"), own_srt);
  EXPECT_FALSE(fs::exists(media / "own.ja.srt"));
  std::string sjis_after = sjis_srt;
  swap(sjis_after, "Hello.", "Hello there.");
  EXPECT_EQ(test::read_file(media / "sjis.srt"), sjis_after);
  EXPECT_EQ(test::read_file(media / "sjis.ja.srt"), sjis_ja);
}

// Two subtitle files as releases have them, read with each file in view: English with Japanese
// lines, some in kanji alone (了解, 先生), which show as those sentences' Japanese lines; Chinese
// with English, one line quoting a Japanese title in kana, whose Chinese stays part of each
// sentence, with its Japanese file beside it. A sentence of each whose English words are
// corrected: only the line whose words changed is rewritten, the other lines of its cue stay on
// their own lines, and the status line names the file that then holds the new Japanese line.
// Both opened again show what their files hold, and the files differ only there.
TEST_F(SubtitleFilesTest, ACorrectionRewritesOnlyItsLineInFilesReadWhole) {
  test::install_engine_standin(dir / "data" / config::kToolsFolderName / "live-translate");
  fs::create_directories(dir / "home");
  const std::string talk = audio("talk.mp3");
  const std::string film = audio("film.mp3");
  const std::string talk_srt =
      "1\r\n00:00:01,000 --> 00:00:02,000\r\nRoger.\r\n了解\r\n\r\n"
      "2\r\n00:00:03,000 --> 00:00:04,000\r\nGood morning,\r\n<i>teacher.</i>\r\n先生\r\n\r\n"
      "3\r\n00:00:05,000 --> 00:00:06,000\r\nSee you.\r\nまたね。\r\n\r\n"
      "4\r\n00:00:06,500 --> 00:00:07,000\r\nThanks.\r\nありがとう。\r\n\r\n"
      "5\r\n00:00:07,000 --> 00:00:07,500\r\nGood night.\r\nおやすみ。\r\n";
  const std::string film_srt =
      "1\r\n00:00:01,000 --> 00:00:02,000\r\n你看过《千と千尋の神隠し》吗？\r\n"
      "Have you seen Spirited Away?\r\n\r\n"
      "2\r\n00:00:03,000 --> 00:00:04,000\r\n我喜欢那辆车。\r\nI like the car.\r\n\r\n"
      "3\r\n00:00:05,000 --> 00:00:06,000\r\n谢谢。\r\nThanks.\r\n\r\n"
      "4\r\n00:00:06,000 --> 00:00:06,500\r\n你好。\r\nHello.\r\n\r\n"
      "5\r\n00:00:07,000 --> 00:00:07,500\r\n再见。\r\nBye.\r\n";
  const std::string film_ja =
      "1\n00:00:01,000 --> 00:00:02,000\n見た？\n\n"
      "2\n00:00:03,000 --> 00:00:04,000\nその車が好き。\n";
  dir.write("media/talk.srt", talk_srt);
  dir.write("media/film.srt", film_srt);
  dir.write("media/film.ja.srt", film_ja);
  const std::vector<std::string> engine = {
      "env", "HOME=" + (dir / "home").string(),
      "MIRAVANE_TEST_TRANSLATION_PORT=" + std::to_string(test::free_loopback_port()),
      "STANDIN_ANSWER_PREFIX=訳す:"};
  json r =
      launch(kSubtitlePrelude + "const FILES = " + json({{"talk", talk}, {"film", film}}).dump() +
                 R"(;
    const out = {ok: true};
    const open = async (path, rows) => {
      await s.emit("open-files", [path]);
      return until(() => playing(path) && english().length === rows && japanese()[0] !== "");
    };
    // A correction saved, then its re-translation: what the status line said of them.
    const correct = async (i, typed) => {
      await pen(i);
      box().value = typed;
      said.length = 0;
      await enter();
      await until(() => said.some((t) => t.startsWith("直した文の日本語訳")) || note() !== "");
      return said.filter((t) => /^(英文|直した文)/.test(t));
    };
    out.talkShown = await until(() => playing(FILES.talk) && english().length === 5 && japanese()[1] !== "");
    out.talkFirst = [english(), japanese()];
    out.talkSaid = await correct(1, "Good morning, Mr. Tanaka.");
    out.talkRows = [english(), japanese()];
    out.filmShown = await open(FILES.film, 5);
    out.filmFirst = [english(), japanese()];
    out.filmSaid = await correct(1, "我喜欢那辆车。 I like the red car.");
    out.filmRows = [english(), japanese()];
    out.talkAgain = await open(FILES.talk, 5) && [english(), japanese()];
    out.filmAgain = await open(FILES.film, 5) && [english(), japanese()];
    return out;
  )",
             {talk}, "ja", engine);
  EXPECT_TRUE(r.value("talkShown", false)) << r;
  EXPECT_EQ(r["talkFirst"],
            json({{"Roger.", "Good morning, teacher.", "See you.", "Thanks.", "Good night."},
                  {"了解", "先生", "またね。", "ありがとう。", "おやすみ。"}}))
      << r;
  const std::string talk_line = "訳す:Good morning, Mr. Tanaka.";
  const json talk_rows = {
      {"Roger.", "Good morning, Mr. Tanaka.", "See you.", "Thanks.", "Good night."},
      {"了解", talk_line, "またね。", "ありがとう。", "おやすみ。"}};
  EXPECT_EQ(r["talkSaid"], json({"英文を直しました", "直した文を訳し直しています…",
                                 "直した文の日本語訳を「talk.srt」に書き込みました"}))
      << r;
  EXPECT_EQ(r["talkRows"], talk_rows) << r;
  EXPECT_EQ(r["talkAgain"], talk_rows) << r;

  EXPECT_TRUE(r.value("filmShown", false)) << r;
  const json film_english = {"你看过《千と千尋の神隠し》吗？ Have you seen Spirited Away?",
                             "我喜欢那辆车。 I like the car.", "谢谢。 Thanks.", "你好。 Hello.",
                             "再见。 Bye."};
  EXPECT_EQ(r["filmFirst"], json({film_english, {"見た？", "その車が好き。", "", "", ""}})) << r;
  const std::string film_line = "訳す:我喜欢那辆车。 I like the red car.";
  json film_rows = {film_english, {"見た？", film_line, "", "", ""}};
  film_rows[0][1] = "我喜欢那辆车。 I like the red car.";
  EXPECT_EQ(r["filmSaid"], json({"英文を直しました", "直した文を訳し直しています…",
                                 "直した文の日本語訳を「film.ja.srt」に書き込みました"}))
      << r;
  EXPECT_EQ(r["filmRows"], film_rows) << r;
  EXPECT_EQ(r["filmAgain"], film_rows) << r;

  const auto swap = [](std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  EXPECT_EQ(test::read_file(media / "talk.srt"),
            swap(swap(talk_srt, "<i>teacher.</i>", "<i>Mr. Tanaka.</i>"), "先生", talk_line));
  EXPECT_EQ(test::read_file(media / "film.srt"),
            swap(film_srt, "I like the car.", "I like the red car."));
  EXPECT_EQ(test::read_file(media / "film.ja.srt"), swap(film_ja, "その車が好き。", film_line));
}

// A re-translation without kana or ideographs (the stand-in answers "JA:" and the English) would
// read back from the subtitle file as part of the English: the correction is saved, its new
// Japanese line is not, the row keeps the line the file still holds, and the status line says why.
TEST_F(SubtitleFilesTest, ATranslationWithoutJapaneseCharactersIsNotWrittenAsTheJapaneseLine) {
  test::install_engine_standin(dir / "data" / config::kToolsFolderName / "live-translate");
  fs::create_directories(dir / "home");
  const std::string talk = audio("talk.mp3");
  const std::string srt =
      "1\n00:00:01,000 --> 00:00:02,000\nGood morning.\nおはよう。\n\n"
      "2\n00:00:03,000 --> 00:00:04,000\nSee you.\nまたね。\n\n"
      "3\n00:00:05,000 --> 00:00:06,000\nThanks.\nありがとう。\n";
  dir.write("media/talk.srt", srt);
  const std::vector<std::string> engine = {
      "env", "HOME=" + (dir / "home").string(),
      "MIRAVANE_TEST_TRANSLATION_PORT=" + std::to_string(test::free_loopback_port()),
      "STANDIN_ANSWER_PREFIX=JA:"};
  json r = launch(kSubtitlePrelude + R"(
    const out = {ok: true};
    out.shown = await until(() => english().length === 3 && japanese()[0] !== "");
    await pen(0);
    box().value = "Good evening.";
    said.length = 0;
    await enter();
    const refused = "この訳には日本語の文字がなく、字幕ファイルでは英文の一部として読まれるため、書き込みませんでした";
    out.said = await until(() => said.includes(refused) || said.some((t) => t.startsWith("直した文の日本語訳を"))) && said.slice();
    out.rows = [english(), japanese()];
    return out;
  )",
                  {talk}, "ja", engine);
  EXPECT_TRUE(r.value("shown", false)) << r;
  const json& said = r["said"];
  ASSERT_TRUE(said.is_array()) << r;
  EXPECT_EQ(
      std::count(said.begin(), said.end(),
                 json("この訳には日本語の文字がなく、字幕ファイルでは英文の一部として読まれるため、"
                      "書き込みませんでした")),
      1)
      << r;
  EXPECT_FALSE(std::any_of(said.begin(), said.end(), [](const json& t) {
    return t.get<std::string>().starts_with("直した文の日本語訳を");
  })) << r;
  EXPECT_EQ(r["rows"], json::array({json::array({"Good evening.", "See you.", "Thanks."}),
                                    json::array({"おはよう。", "またね。", "ありがとう。"})}))
      << r;
  std::string after = srt;
  after.replace(after.find("Good morning."), 13, "Good evening.");
  EXPECT_EQ(test::read_file(media / "talk.srt"), after);
}

// A Japanese film's own subtitles, where one sign is written in English beside its Japanese:
// cues whose other lines are a digit, symbols or full-width letters are written in Japanese
// alone, one sentence each with no Japanese line. Corrected, each keeps its film's lines byte for
// byte, no translation is asked for, and the status line says why none is written; the sign,
// corrected, is translated and its Japanese line written. A sentence with a Japanese line can't
// be corrected to one without an English letter. A short Chinese file with English, one line
// quoting a Japanese title in kana, has no Japanese line: a correction keeps its Chinese.
TEST_F(SubtitleFilesTest, ACueWithoutAnEnglishLineKeepsItsLinesWhenCorrected) {
  test::install_engine_standin(dir / "data" / config::kToolsFolderName / "live-translate");
  fs::create_directories(dir / "home");
  const std::string movie = audio("movie.mp3");
  const std::string clip = audio("clip.mp3");
  const std::string movie_srt =
      "\xEF\xBB\xBF"
      "1\r\n00:00:01,000 --> 00:00:01,900\r\nここで待ってて\r\n\r\n"
      "2\r\n00:00:02,000 --> 00:00:02,900\r\n- ３\r\n- 出せ\r\n\r\n"
      "3\r\n00:00:03,000 --> 00:00:03,900\r\n♬～\r\n(ﾁｬｲﾑ)\r\n\r\n"
      "4\r\n00:00:04,000 --> 00:00:04,900\r\n♬～\r\n\r\n"
      "5\r\n00:00:05,000 --> 00:00:05,900\r\nＰ.ＩＤＬ\r\nラジオ収録\r\n\r\n"
      "6\r\n00:00:06,000 --> 00:00:06,900\r\n<i>EXIT</i>\r\n<i>非常口</i>\r\n\r\n"
      "7\r\n00:00:07,000 --> 00:00:07,900\r\nいや そうかもしれないが\r\n…\r\n";
  const std::string clip_srt =
      "1\n00:00:01,000 --> 00:00:02,000\n你看过《千と千尋の神隠し》吗？\nHave you seen Spirited "
      "Away?\n\n"
      "2\n00:00:03,000 --> 00:00:04,000\n我喜欢那辆车。\nI like the car.\n\n"
      "3\n00:00:05,000 --> 00:00:06,000\n谢谢。\nThanks.\n\n"
      "4\n00:00:06,000 --> 00:00:07,000\n再见。\nBye.\n";
  dir.write("media/movie.srt", movie_srt);
  dir.write("media/clip.srt", clip_srt);
  const std::vector<std::string> engine = {
      "env", "HOME=" + (dir / "home").string(),
      "MIRAVANE_TEST_TRANSLATION_PORT=" + std::to_string(test::free_loopback_port()),
      "STANDIN_ANSWER_PREFIX=訳す:"};
  json r = launch(kSubtitlePrelude + "const CLIP = " + json(clip).dump() + R"js(;
    const out = {ok: true};
    const escape = () => box()?.dispatchEvent(new KeyboardEvent("keydown", {key: "Escape", bubbles: true, cancelable: true}));
    // A correction typed and saved: what the status line said of it and its translation until
    // `done`, or the note beside the editor where it was refused.
    const correct = async (i, typed, done) => {
      await pen(i);
      box().value = typed;
      said.length = 0;
      await enter();
      await until(() => said.includes(done) || note() !== "");
      const refused = note();
      escape();
      return refused !== "" ? refused : said.filter((t) => /^(英文|直した文|この字幕)/.test(t));
    };
    const noLine = "この字幕は日本語だけで書かれているため、訳を書き込む行がありません";
    out.movieShown = await until(() => english().length === 7 && japanese()[5] !== "");
    out.movieFirst = [english(), japanese()];
    out.digit = await correct(1, "- 3 - 出せ", noLine);
    out.chime = await correct(2, "♬～♬ (ﾁｬｲﾑ)", noLine);
    out.symbols = await correct(3, "♬～♬", "直した文の日本語訳は保存されていません: 「movie.srt」のこの字幕には、訳を書き込める行がありません");
    out.noLetter = await correct(5, "３", null);
    out.sign = await correct(5, "EXIT!", "直した文の日本語訳を「movie.srt」に書き込みました");
    out.movieRows = [english(), japanese()];
    await s.emit("open-files", [CLIP]);
    out.clipShown = await until(() => playing(CLIP) && english().length === 4);
    out.clipFirst = [english(), japanese()];
    out.clip = await correct(1, "我喜欢那辆车。 I like the red car.", "英文を直しました");
    out.clipRows = [english(), japanese()];
    // Every call answered, then a while for a translation that would follow.
    await until(async () => (await s.invoke("test.call_log")).every((c) => c.answeredAt !== null));
    await sleep(1500);
    out.translated = (await s.invoke("test.call_log")).filter((c) => c.command === "translate_texts").map((c) => c.args.texts);
    return out;
  )js",
                  {movie}, "ja", engine);
  EXPECT_TRUE(r.value("movieShown", false)) << r;
  const json movie_en = {"ここで待ってて",
                         "- ３ - 出せ",
                         "♬～ (ﾁｬｲﾑ)",
                         "♬～",
                         "Ｐ.ＩＤＬ ラジオ収録",
                         "EXIT",
                         "いや そうかもしれないが …"};
  EXPECT_EQ(r["movieFirst"], json({movie_en, {"", "", "", "", "", "非常口", ""}})) << r;
  const std::string no_line = "この字幕は日本語だけで書かれているため、訳を書き込む行がありません";
  EXPECT_EQ(r["digit"], json({"英文を直しました", no_line})) << r;
  EXPECT_EQ(r["chime"], json({"英文を直しました", no_line})) << r;
  EXPECT_EQ(r["symbols"], json({"英文を直しました",
                                "直した文の日本語訳は保存されていません: "
                                "「movie.srt」のこの字幕には、訳を書き込める行がありません"}))
      << r;
  EXPECT_EQ(r["noLetter"],
            "この文には日本語の行があり、英字のない文はその行と合わせて日本語だけの字幕として読ま"
            "れるため、打ったとおりには保存できません")
      << r;
  EXPECT_EQ(r["sign"], json({"英文を直しました", "直した文を訳し直しています…",
                             "直した文の日本語訳を「movie.srt」に書き込みました"}))
      << r;
  json movie_rows = json({movie_en, {"", "", "", "", "", "訳す:EXIT!", ""}});
  movie_rows[0][1] = "- 3 - 出せ";
  movie_rows[0][2] = "♬～♬ (ﾁｬｲﾑ)";
  movie_rows[0][3] = "♬～♬";
  movie_rows[0][5] = "EXIT!";
  EXPECT_EQ(r["movieRows"], movie_rows) << r;

  EXPECT_TRUE(r.value("clipShown", false)) << r;
  const json clip_en = {"你看过《千と千尋の神隠し》吗？ Have you seen Spirited Away?",
                        "我喜欢那辆车。 I like the car.", "谢谢。 Thanks.", "再见。 Bye."};
  EXPECT_EQ(r["clipFirst"], json({clip_en, {"", "", "", ""}})) << r;
  EXPECT_EQ(r["clip"], json({"英文を直しました"})) << r;
  json clip_rows = json({clip_en, {"", "", "", ""}});
  clip_rows[0][1] = "我喜欢那辆车。 I like the red car.";
  EXPECT_EQ(r["clipRows"], clip_rows) << r;
  // Only the sign was sent for translation.
  EXPECT_EQ(r["translated"], json({{"EXIT!"}})) << r;

  const auto swap = [](std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  std::string movie_after = swap(movie_srt, "- ３\r\n", "- 3\r\n");
  movie_after = swap(movie_after, "♬～\r\n(ﾁｬｲﾑ)", "♬～♬\r\n(ﾁｬｲﾑ)");
  movie_after = swap(movie_after, "♬～\r\n\r\n5", "♬～♬\r\n\r\n5");
  movie_after =
      swap(movie_after, "<i>EXIT</i>\r\n<i>非常口</i>", "<i>EXIT!</i>\r\n<i>訳す:EXIT!</i>");
  EXPECT_EQ(test::read_file(media / "movie.srt"), movie_after);
  EXPECT_FALSE(fs::exists(media / "movie.ja.srt"));
  EXPECT_EQ(test::read_file(media / "clip.srt"),
            swap(clip_srt, "I like the car.", "I like the red car."));
}

}  // namespace
