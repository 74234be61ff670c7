// Subtitle corrections in the real application under X, read back from the files: a video
// opened again shows what its files hold (its Japanese lines included); typed text reads back as
// typed, and text a subtitle file would take for formatting is refused in the editor; an open
// editor keeps what was typed when the list is drawn again; a correction that was not written
// (a file not in UTF-8, a folder that can't be written) leaves the row as it was and keeps its
// reason beside the editor while the waveform's messages pass through the status line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/process.h"
#include "shell_gui/main_window_launch.h"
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
    out.latinNote = await until(() => panelNote() !== "") && panelNote();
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
  EXPECT_EQ(r["latinNote"], "「latin.ja.srt」の字幕は、どの文とも時刻が合いません") << r;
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

}  // namespace
