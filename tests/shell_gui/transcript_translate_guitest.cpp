// Translating the open transcript in the real app with the engine stand-in installed as the
// app's own engine: all lines to `<base>.ja.srt` and under the English; an answer held until
// another file is open is dropped and writes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "core/identity.h"
#include "shell_gui/language_switch_script.h"
#include "shell_gui/main_window_launch.h"
#include "support/engine_fixture.h"
#include "support/media_fixture.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TranscriptTranslateTest : public test::MainWindowLaunch {
 protected:
  void SetUp() override {
    MainWindowLaunch::SetUp();
    if (IsSkipped()) return;
    test::install_engine_standin(dir / "data" / config::kToolsFolderName / "live-translate");
    fs::create_directories(dir / "home");
    ASSERT_TRUE(
        test::make_media({"-f", "lavfi", "-i", "sine=duration=4", (dir / "tone.wav").string()}));
  }

  // A folder of its own for a case: "a.wav" and "b.wav" in it, its transcript `srt` beside
  // "a.wav".
  void case_folder(const std::string& name, const std::string& srt) {
    fs::create_directories(dir / "media" / name);
    for (const char* audio : {"a.wav", "b.wav"}) {
      fs::copy_file(dir / "tone.wav", dir / "media" / name / audio);
    }
    dir.write("media/" + name + "/a.srt", srt);
  }

  std::vector<std::string> engine_env(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = {
        "env", "HOME=" + (dir / "home").string(),
        "MIRAVANE_TEST_TRANSLATION_PORT=" + std::to_string(test::free_loopback_port())};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  std::string media(const std::string& name) { return (dir / "media" / name).string(); }
};

// The stand-in holds each chat k until "release-k" is there. This lets each go as it comes,
// but holds the one that comes while "keep.txt" names a tag: "<tag>-held.txt" then holds its
// number, and the script lets it go by writing "<tag>-go.txt".
class ChatGate {
 public:
  explicit ChatGate(fs::path hold) : hold_(std::move(hold)), thread_([this] { pass_chats(); }) {}
  ~ChatGate() {
    stop_ = true;
    thread_.join();
  }

 private:
  void pass_chats() {
    for (int k = 1; wait_for(hold_ / ("held-" + std::to_string(k))); ++k) {
      if (const fs::path keep = hold_ / "keep.txt"; fs::exists(keep)) {
        const std::string tag = test::read_file(keep);
        fs::remove(keep);
        std::ofstream(hold_ / (tag + "-held.txt")) << k;
        if (!wait_for(hold_ / (tag + "-go.txt"))) return;
      }
      std::ofstream(hold_ / ("release-" + std::to_string(k))) << "";
    }
  }
  bool wait_for(const fs::path& p) {
    while (!stop_ && !fs::exists(p)) std::this_thread::sleep_for(10ms);
    return !stop_.load();
  }
  fs::path hold_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// After the shared helpers: the case's file opened and its sentences shown (the page clears the
// last file's rows as it switches), and a chat held for a tag.
constexpr const char* kTranslatePrelude = R"(
  await until(() => document.documentElement.hasAttribute("data-started"));
  const rows = () => [...document.querySelectorAll("#audio-transcript-list .audio-transcript-row")];
  const openRows = async (path) => {
    await s.emit("open-files", [path]);
    return until(() => decodeURIComponent($("#video").currentSrc).endsWith(path) && rows().length > 0 &&
                       !$("#audio-transcript-ja").disabled);
  };
  const hold = async (tag) => s.invoke("write_sidecar_text", {path: HOLD + "/keep.txt", contents: tag});
  const heldFor = (tag) => until(async () => (await s.invoke("read_sidecar_text", {path: `${HOLD}/${tag}-held.txt`})).found);
  const letGo = (tag) => s.invoke("write_sidecar_text", {path: `${HOLD}/${tag}-go.txt`, contents: "go"});
)";

// The first chat is held; once the page has switched files, it is let go.
constexpr const char* kHeldAnswer = R"(
    const out = {ok: true};
    out.rowsShown = await openRows(FILE);
    await hold("switch");
    $("#audio-transcript-ja").click();
    out.held = await heldFor("switch");
    out.stopLabel = $("#audio-transcript-ja").textContent;
    out.chipShown = !$("#job-chip").hidden;
    const other = [...document.querySelectorAll(".audio-playlist-item")].find((b) => b.dataset.path.endsWith(OTHER));
    other.click();
    out.switched = await until(() => decodeURIComponent($("#video").currentSrc).endsWith(OTHER));
    await letGo("switch");
    out.chipHidden = await until(() => $("#job-chip").hidden);
    out.label = $("#audio-transcript-ja").textContent;
    out.japaneseRows = document.querySelectorAll(".audio-transcript-ja").length;
    return out;
  )";

// Another program saves the Japanese file while the chat is held.
constexpr const char* kSavedDuring = R"(
    const out = {ok: true};
    out.rowsShown = await openRows(FILE);
    const asked = [];
    const confirm = window.confirm;
    window.confirm = (message) => (asked.push(message), confirm.call(window, message));
    try {
      await hold("saved");
      $("#audio-transcript-ja").click();
      out.held = await heldFor("saved");
      await s.invoke("write_sidecar_text", {path: JA, contents: THEIRS});
      await s.invoke("test.answer_confirm", {answer: false});
      await letGo("saved");
      out.asked = await until(() => asked.length === 1) && asked;
      out.lines = await until(() => [...document.querySelectorAll("#audio-transcript-list .audio-transcript-ja")].map((e) => e.textContent).join() === "別のアプリの訳");
      out.chipHidden = await until(() => $("#job-chip").hidden);
    } finally {
      window.confirm = confirm;
    }
    return out;
  )";

// A Japanese file put beside the audio after it was opened.
constexpr const char* kReplacesAfterAYes = R"(
    const out = {ok: true};
    out.rowsShown = await openRows(FILE);
    const asked = [];
    const confirm = window.confirm;
    window.confirm = (message) => (asked.push(message), confirm.call(window, message));
    try {
      // The translations asked for since this case began.
      const before = (await s.invoke("test.call_log")).length;
      const translations = async () => (await s.invoke("test.call_log")).slice(before).filter((c) => c.command === "translate_texts").length;
      await s.invoke("write_sidecar_text", {path: JA, contents: THEIRS});
      await s.invoke("test.answer_confirm", {answer: false});
      $("#audio-transcript-ja").click();
      out.asked = await until(() => asked.length === 1) && asked[0];
      await sleep(500);
      const text = async () => (await s.invoke("read_sidecar_text", {path: JA})).text;
      out.declined = [await translations(), $("#audio-transcript-ja").textContent, $("#job-chip").hidden, await text()];
      await s.invoke("test.answer_confirm", {answer: true});
      $("#audio-transcript-ja").click();
      out.shown = await until(() => document.querySelectorAll("#audio-transcript-list .audio-transcript-ja").length === 1);
      out.written = await until(async () => (await text()).includes("Hello there."));
      out.askedTwice = asked.length;
    } finally {
      window.confirm = confirm;
    }
    return out;
  )";

// Two sentences at one start, the first a filler the engine drops: all lines translated, the
// file opened again, the first one's English corrected and translated again.
constexpr const char* kBlankKeepsItsPlace = R"(
    const out = {ok: true};
    out.rowsShown = await openRows(FILE);
    const japaneseOf = () => rows().map((r) => r.querySelector(".audio-transcript-ja")?.textContent ?? "");
    const file = async () => (await s.invoke("read_sidecar_text", {path: JA})).text;
    $("#audio-transcript-ja").click();
    out.translated = await until(() => japaneseOf().join("|") === "|訳:See you.") && await until(() => $("#job-chip").hidden);
    out.written = await until(async () => (await file()).includes("訳:See you."));
    out.firstFile = await file();
    const other = [...document.querySelectorAll(".audio-playlist-item")].find((b) => b.dataset.path.endsWith(OTHER));
    other.click();
    out.left = await until(() => decodeURIComponent($("#video").currentSrc).endsWith(OTHER) && rows().length === 0);
    out.reopened = await openRows(FILE);
    // Each row with its own line once the Japanese file is read, every row's at once.
    out.readBack = await until(() => japaneseOf().some((line) => line !== "")) && japaneseOf();
    rows()[0].querySelector('[data-row-tool="edit"]').click();
    $(".sentence-editor-input").value = "Hello friend.";
    $(".sentence-editor-button.is-primary").click();
    out.retranslated = await until(() => status() === "直した文の日本語訳を「" + JA.split("/").pop() + "」に書き込みました");
    out.corrected = japaneseOf();
    out.lastFile = await file();
    return out;
  )";

// All lines translated, one corrected and translated again, the lines hidden: the hidden
// choice is kept for later files, so this case runs last. A right click on a sentence opens the
// card: before the translation it asks the engine for that sentence alone, after it shows the
// sentence's Japanese line without asking.
constexpr const char* kTranslateAll = R"(
    const out = {ok: true};
    out.rowsShown = await openRows(FILE);
    out.label = $("#audio-transcript-ja").textContent;
    out.noticeHidden = $("#engine-setup-notice").hidden;
    const $$ = (q) => Array.from(document.querySelectorAll(q));
    const calls = async () => (await s.invoke("test.call_log")).filter((c) => c.command === "translate_texts");
    const cardOf = async (i) => {
      const line = $$(".audio-transcript-line")[i];
      await holdsStill(line);
      const [x, y] = middle(line.getBoundingClientRect());
      // Answers whether the page kept the web view's own menu away.
      const kept = !line.dispatchEvent(new MouseEvent("contextmenu", {bubbles: true, cancelable: true, clientX: x, clientY: y, button: 2}));
      // The card is made as the click is handled; its answer may come later.
      if ($(".selection-translate-card") === null) return [kept];
      const text = (part) => $(`.selection-translate-card .selection-translate-${part}`)?.textContent ?? "";
      await until(() => text("result") !== "" && text("result") !== "翻訳中…");
      const button = (label) => $$(".selection-translate-card button").find((b) => b.textContent === label);
      const answer = [kept, text("source"), text("result"), button("コピー")?.disabled === false];
      await clickOn(button("閉じる"));
      return answer;
    };
    const asked = (await calls()).length;
    out.askedCard = await cardOf(1);
    out.cardRequests = (await calls()).slice(asked).map((c) => c.args.texts);
    out.cardClosed = $(".selection-translate-card") === null;
    $("#audio-transcript-ja").click();
    out.japanese = await until(() => document.querySelectorAll("#audio-transcript-list .audio-transcript-ja").length === 2);
    out.lines = [...document.querySelectorAll("#audio-transcript-list .audio-transcript-ja")].map((e) => e.textContent);
    out.chipHidden = await until(() => $("#job-chip").hidden);
    out.after = $("#audio-transcript-ja").textContent;
    out.pressed = $("#audio-transcript-ja").getAttribute("aria-pressed");
    // The first line corrected, then an editor opened on the second before its translation is
    // back: the new Japanese line arrives and that editor stays open.
    const editTool = (i) => $$(".audio-transcript-row")[i].querySelector('[data-row-tool="edit"]');
    editTool(0).click();
    $(".sentence-editor-input").value = "Hello friend.";
    $(".sentence-editor-button.is-primary").click();
    editTool(1).click();
    out.retranslated = await until(() => status() === "直した文の日本語訳を「" + JA.split("/").pop() + "」に書き込みました");
    out.firstJapanese = $$("#audio-transcript-list .audio-transcript-ja")[0]?.textContent ?? "";
    const box = $(".sentence-editor");
    out.editorKept = box !== null && box.previousElementSibling === $$(".audio-transcript-line")[1];
    $$(".sentence-editor-button").find((b) => !b.classList.contains("is-primary"))?.click();
    const known = (await calls()).length;
    out.knownCard = await cardOf(0);
    // A second press hides the lines without a request.
    $("#audio-transcript-ja").click();
    out.hiddenLines = document.querySelectorAll("#audio-transcript-list .audio-transcript-ja").length;
    out.toggled = $("#audio-transcript-ja").textContent;
    out.written = await until(async () => ((await s.invoke("read_sidecar_text", {path: JA})).text ?? "").includes(out.firstJapanese));
    out.knownRequests = (await calls()).length - known;
    return out;
  )";

// A case's script with its own files named.
std::string with_files(const std::string& file, const std::string& other, const std::string& ja,
                       const std::string& theirs, const char* body) {
  return "const FILE = " + json(file).dump() + ", OTHER = " + json(other).dump() +
         ", JA = " + json(ja).dump() + ", THEIRS = " + json(theirs).dump() + ";\n" + body;
}

// One start with the stand-in as the engine walks the cases, each on the files of its own
// folder: the chats held first (no other chat can come while one is asked for), the one that
// hides the Japanese lines last.
TEST_F(TranscriptTranslateTest, HeldAnswersReplacedFilesAndTranslateAllFromOneStart) {
  const std::string one_line = "1\n00:00:00,000 --> 00:00:01,500\nHello there.\n";
  case_folder("held", one_line);
  case_folder("saved", one_line);
  case_folder("asked", one_line);
  case_folder("blank",
              "1\n00:00:00,000 --> 00:00:01,500\nUm\n\n2\n00:00:00,000 --> "
              "00:00:01,500\nSee you.\n");
  case_folder("all",
              "1\n00:00:00,000 --> 00:00:01,500\nHello there.\n\n2\n00:00:01,500 --> "
              "00:00:03,000\nSee you.\n");
  const std::string theirs_saved = "1\n00:00:00,000 --> 00:00:01,500\n別のアプリの訳\n";
  const std::string theirs_asked = "1\n00:00:00,000 --> 00:00:01,500\n前からある訳\n";
  const fs::path hold = dir / "hold";
  fs::create_directories(hold);
  std::optional<ChatGate> gate(std::in_place, hold);
  json r =
      launch(std::string(test::kLaunchBasics) + "const HOLD = " + json(hold.string()).dump() +
                 ";\n" + kTranslatePrelude +
                 test::cases_in_one_launch({
                     {"AnAnswerHeldUntilAnotherFileIsOpenWritesNothing",
                      with_files(media("held/a.wav"), media("held/b.wav"), "", "", kHeldAnswer)},
                     {"AJapaneseFileSavedDuringTheTranslationIsReplacedOnlyAfterAYes",
                      with_files(media("saved/a.wav"), "", media("saved/a.ja.srt"), theirs_saved,
                                 kSavedDuring)},
                     {"TranslateAllReplacesAJapaneseFileOnlyAfterAYes",
                      with_files(media("asked/a.wav"), "", media("asked/a.ja.srt"), theirs_asked,
                                 kReplacesAfterAYes)},
                     {"ABlankTranslationLeavesItsNeighbourItsOwnLineAfterAReopen",
                      with_files(media("blank/a.wav"), media("blank/b.wav"),
                                 media("blank/a.ja.srt"), "", kBlankKeepsItsPlace)},
                     {"TranslateAllWritesTheJapaneseSidecarAndShowsIt",
                      with_files(media("all/a.wav"), "", media("all/a.ja.srt"), "", kTranslateAll)},
                 }),
             {}, "ja", engine_env({"STANDIN_HOLD=" + hold.string()}));
  gate.reset();

  test::expect_case(r, "AnAnswerHeldUntilAnotherFileIsOpenWritesNothing", [&](const json& c) {
    EXPECT_TRUE(c.value("rowsShown", false)) << c;
    EXPECT_TRUE(c.value("held", false)) << c;
    EXPECT_EQ(c.value("stopLabel", ""), "訳すのを中止") << c;
    EXPECT_TRUE(c.value("chipShown", false)) << c;
    EXPECT_TRUE(c.value("switched", false)) << c;
    EXPECT_TRUE(c.value("chipHidden", false)) << c;
    EXPECT_EQ(c.value("label", ""), "日本語訳") << c;
    EXPECT_EQ(c.value("japaneseRows", -1), 0) << c;
    EXPECT_TRUE(fs::exists(hold / ("release-" + test::read_file(hold / "switch-held.txt"))));
    EXPECT_FALSE(fs::exists(dir / "media" / "held" / "a.ja.srt"));
    EXPECT_FALSE(fs::exists(dir / "media" / "held" / "b.ja.srt"));
  });

  // The write asks before replacing it; on a no the file and the Japanese lines shown are that
  // program's.
  test::expect_case(
      r, "AJapaneseFileSavedDuringTheTranslationIsReplacedOnlyAfterAYes", [&](const json& c) {
        EXPECT_TRUE(c.value("rowsShown", false)) << c;
        EXPECT_TRUE(c.value("held", false)) << c;
        EXPECT_EQ(c["asked"], json({"「a.ja.srt」はほかのアプリで書き換えられてい"
                                    "ます。置き換えますか？"}))
            << c;
        EXPECT_TRUE(c.value("lines", false)) << c;
        EXPECT_TRUE(c.value("chipHidden", false)) << c;
        EXPECT_EQ(test::read_file(dir / "media" / "saved" / "a.ja.srt"), theirs_saved);
      });

  // "Japanese translation" says that the file will be replaced and translates nothing on a no;
  // on a yes it translates and replaces it.
  test::expect_case(r, "TranslateAllReplacesAJapaneseFileOnlyAfterAYes", [&](const json& c) {
    EXPECT_TRUE(c.value("rowsShown", false)) << c;
    EXPECT_EQ(c.value("asked", ""), "「a.ja.srt」があります。訳した内容で置き換えますか？") << c;
    EXPECT_EQ(c["declined"], json({0, "日本語訳", true, theirs_asked})) << c;
    EXPECT_TRUE(c.value("shown", false)) << c;
    EXPECT_TRUE(c.value("written", false)) << c;
    EXPECT_EQ(c.value("askedTwice", 0), 2) << c;
  });

  // The blank one keeps a cue of no line: after a reopen the second sentence shows its own
  // line and the first none, and the first one's new line leaves the second's cue byte for byte.
  test::expect_case(
      r, "ABlankTranslationLeavesItsNeighbourItsOwnLineAfterAReopen", [&](const json& c) {
        EXPECT_TRUE(c.value("rowsShown", false)) << c;
        EXPECT_TRUE(c.value("translated", false)) << c;
        EXPECT_TRUE(c.value("written", false)) << c;
        EXPECT_TRUE(c.value("left", false)) << c;
        EXPECT_TRUE(c.value("reopened", false)) << c;
        EXPECT_EQ(c["readBack"], json({"", "訳:See you."})) << c;
        EXPECT_TRUE(c.value("retranslated", false)) << c;
        EXPECT_EQ(c["corrected"], json({"訳:Hello friend.", "訳:See you."})) << c;
        const std::string second = "\n\n2\n00:00:00,000 --> 00:00:01,500\n訳:See you.\n";
        const std::string first = c.value("firstFile", "");
        EXPECT_NE(first.find(second), std::string::npos) << c;
        EXPECT_EQ(c.value("lastFile", ""),
                  "1\n00:00:00,000 --> 00:00:01,500\n訳:Hello friend." + second)
            << c;
        EXPECT_EQ(test::read_file(dir / "media" / "blank" / "a.ja.srt"), c.value("lastFile", ""));
      });

  test::expect_case(r, "TranslateAllWritesTheJapaneseSidecarAndShowsIt", [&](const json& c) {
    EXPECT_TRUE(c.value("rowsShown", false)) << c;
    EXPECT_EQ(c.value("label", ""), "日本語訳") << c;
    EXPECT_TRUE(c.value("noticeHidden", false)) << c;
    EXPECT_EQ(c["askedCard"], json({true, "See you.", "訳:See you.", true})) << c;
    EXPECT_EQ(c["cardRequests"], json::array({json::array({"See you."})})) << c;
    EXPECT_TRUE(c.value("cardClosed", false)) << c;
    EXPECT_TRUE(c.value("japanese", false)) << c;
    ASSERT_EQ(c["lines"].size(), 2u) << c;
    EXPECT_NE(c["lines"][0].get<std::string>().find("Hello there."), std::string::npos) << c;
    EXPECT_NE(c["lines"][1].get<std::string>().find("See you."), std::string::npos) << c;
    EXPECT_TRUE(c.value("chipHidden", false)) << c;
    EXPECT_EQ(c.value("after", ""), "日本語訳を隠す") << c;
    EXPECT_EQ(c.value("pressed", ""), "true") << c;
    EXPECT_TRUE(c.value("retranslated", false)) << c;
    EXPECT_NE(c.value("firstJapanese", "").find("Hello friend."), std::string::npos) << c;
    EXPECT_TRUE(c.value("editorKept", false)) << c;
    EXPECT_EQ(c["knownCard"], json({true, "Hello friend.", c.value("firstJapanese", ""), true}))
        << c;
    EXPECT_EQ(c.value("knownRequests", -1), 0) << c;
    EXPECT_EQ(c.value("hiddenLines", -1), 0) << c;
    EXPECT_EQ(c.value("toggled", ""), "日本語訳を表示") << c;
    EXPECT_TRUE(c.value("written", false)) << c;
    const std::string ja = test::read_file(dir / "media" / "all" / "a.ja.srt");
    // The corrected first line's translation replaced the first one in the file too.
    const std::string first = c.value("firstJapanese", "");
    const std::string second = c["lines"][1].get<std::string>();
    EXPECT_EQ(ja, "1\n00:00:00,000 --> 00:00:01,500\n" + first +
                      "\n\n2\n00:00:01,500 --> 00:00:03,000\n" + second + "\n");
  });
}

// A folder batch translating three transcribed files: the first one's Japanese file can't be
// written (the disk is full), the second one's is there but can't be read and the learner keeps
// it, the third is written. The question about the second comes once, before any file's work.
// Only the third is said done; the first is not saved and the second skipped, each with its
// reason, and the batch's end counts what is done. The file open holds its own Japanese lines, so
// turning the translation on translates nothing at once. Before it: in another folder, a batch
// whose only file the learner keeps starts nothing, and here a batch cancelled as it starts asks
// nothing; neither touches a file.
TEST_F(TranscriptTranslateTest, AFolderBatchSaysDoneOnlyOverWrittenFiles) {
  const fs::path folder = dir / "media" / "batch";
  fs::create_directories(folder);
  for (const char* name : {"a", "b", "c"}) {
    fs::copy_file(dir / "tone.wav", folder / (std::string(name) + ".wav"));
    dir.write("media/batch/" + std::string(name) + ".srt",
              "1\n00:00:00,000 --> 00:00:01,500\nHello from " + std::string(name) + ".\n");
  }
  const std::string unreadable(9 * 1024 * 1024, 'a');
  dir.write("media/batch/b.ja.srt", unreadable);
  // Japanese lines of its own: three with kana, as a file must hold for them to read as such.
  const std::string bilingual =
      "1\n00:00:00,000 --> 00:00:00,500\nHello.\nこんにちは。\n\n"
      "2\n00:00:00,500 --> 00:00:01,000\nSee you.\nまたね。\n\n"
      "3\n00:00:01,000 --> 00:00:01,500\nThanks.\nありがとう。\n";
  fs::copy_file(dir / "tone.wav", folder / "z.wav");
  dir.write("media/batch/z.srt", bilingual);
  // The other folder: "x.wav" only to be translated, its Japanese file unreadable; "y.wav", open,
  // holds its Japanese lines.
  fs::create_directories(dir / "media" / "kept");
  fs::copy_file(dir / "tone.wav", dir / "media" / "kept" / "x.wav");
  fs::copy_file(dir / "tone.wav", dir / "media" / "kept" / "y.wav");
  dir.write("media/kept/x.srt", "1\n00:00:00,000 --> 00:00:01,500\nHello from x.\n");
  dir.write("media/kept/x.ja.srt", unreadable);
  dir.write("media/kept/y.srt", bilingual);
  json r = launch(std::string(test::kLaunchBasics) + "const Z = " +
                      json((folder / "z.wav").string()).dump() + ";\n" + R"(
    const out = {ok: true};
    await until(() => document.documentElement.hasAttribute("data-started"));
    const $$ = (q) => Array.from(document.querySelectorAll(q));
    const run = $("#audio-transcript-run");
    const ready = (files) => until(() => !run.disabled && $$(".audio-playlist-item").length === files &&
                                         $$("#audio-transcript-list .audio-transcript-ja").length === 3);
)" + test::kRecordConfirms + R"(
    const log = () => s.invoke("test.call_log");
    // What the batch asked the back end to do since `from`, before the time `at`.
    const work = ["translate_texts", "write_sidecar_text"];
    const worked = async (from, at = Infinity) => (await log()).slice(from)
      .filter((c) => work.includes(c.command) && c.dispatchedAt < at).map((c) => c.command);
    // The dialog with the translation and the folder on; its scope note once it counts.
    const folderDialog = async (note) => {
      run.dispatchEvent(new MouseEvent("contextmenu", {bubbles: true, cancelable: true}));
      await until(() => !$("#transcript-overlay").hidden);
      $("input[name=transcript-translate][value=on]").click();
      $("input[name=transcript-scope][value=folder]").click();
      return until(() => $("#transcript-scope-note").textContent.startsWith(note));
    };
    // Every call answered, then a while for a start that would follow at once.
    const settled = async () => (await until(async () => (await log()).every((c) => c.answeredAt !== null))) && (await sleep(1500), true);

    out.keptReady = await ready(2);
    out.keptNote = await folderDialog("文字起こし 0件・日本語訳だけ 1件");
    let from = (await log()).length;
    await s.invoke("test.answer_confirm", {answer: false});
    $("#transcript-start").click();
    out.keptAsked = await until(() => asked.length === 1 && !$("#transcript-start").disabled) && await settled();
    out.kept = [asked.slice(), await worked(from), $("#transcript-overlay").hidden, $("#batch-transcript-bar").hidden];
    $("#transcript-cancel").click();
    await s.emit("open-files", [Z]);
    out.ready = await until(() => decodeURIComponent($("#video").currentSrc).endsWith("/batch/z.wav")) && await ready(4);

    out.cancelNote = await folderDialog("文字起こし 0件・日本語訳だけ 3件");
    from = (await log()).length;
    // Answers a question the cancel should have spared.
    await s.invoke("test.answer_confirm", {answer: false});
    $("#transcript-start").click();
    $("#transcript-cancel").click();
    out.cancelled = await settled();
    out.afterCancel = [asked.length, await worked(from), $("#transcript-overlay").hidden, $("#batch-transcript-bar").hidden];

    const said = statusSaid();
    out.dialog = await folderDialog("文字起こし 0件・日本語訳だけ 3件");
    from = (await log()).length;
    await s.invoke("test.fail_next", {command: "write_sidecar_text", message: "The disk is full"});
    await s.invoke("test.answer_confirm", {answer: false});
    await clickOn($("#transcript-start"));
    out.finished = await until(() => $("#batch-transcript-bar").classList.contains("is-finished"));
    out.workedBeforeAnswer = await worked(from, answeredAt[1]);
    out.worked = await worked(from);
    out.end = $("#batch-transcript-text").textContent;
    out.pills = $$(".audio-playlist-item").map((b) => {
      const pill = b.querySelector(".audio-playlist-item-batch");
      return [b.dataset.path.split("/").pop(), pill?.className ?? null, pill?.textContent ?? null, pill?.title ?? null];
    });
    out.asked = asked.slice(1);
    out.said = said.filter((t) => t.startsWith("日本語訳"));
    return out;
  )",
                  {(dir / "media" / "kept" / "y.wav").string()}, "ja", engine_env());
  const json question = "「{0}.ja.srt」は字幕として読めません。訳した内容で置き換えますか？";
  const auto asked_of = [&](const std::string& name) {
    std::string q = question.get<std::string>();
    return json(q.replace(q.find("{0}"), 3, name));
  };
  // Asked, nothing translated or written, the dialog still open, no batch shown.
  EXPECT_TRUE(r.value("keptReady", false)) << r;
  EXPECT_TRUE(r.value("keptNote", false)) << r;
  EXPECT_TRUE(r.value("keptAsked", false)) << r;
  EXPECT_EQ(r["kept"], json({{asked_of("x")}, json::array(), false, true})) << r;
  EXPECT_EQ(test::read_file(dir / "media" / "kept" / "x.ja.srt"), unreadable);
  EXPECT_FALSE(fs::exists(dir / "media" / "kept" / "y.ja.srt"));

  EXPECT_TRUE(r.value("ready", false)) << r;
  EXPECT_TRUE(r.value("cancelNote", false)) << r;
  EXPECT_TRUE(r.value("cancelled", false)) << r;
  // No question, no work, the dialog closed, no batch shown.
  EXPECT_EQ(r["afterCancel"], json({1, json::array(), true, true})) << r;

  EXPECT_TRUE(r.value("dialog", false)) << r;
  EXPECT_TRUE(r.value("finished", false)) << r;
  EXPECT_EQ(r["asked"], json({asked_of("b")})) << r;
  // The question came before the first file's work: the first and the third translated, the
  // third written (the refused write is not in the log).
  EXPECT_EQ(r["workedBeforeAnswer"], json::array()) << r;
  EXPECT_EQ(r["worked"], json({"translate_texts", "translate_texts", "write_sidecar_text"})) << r;
  const std::string unsaved = "日本語訳は保存されていません: The disk is full";
  EXPECT_EQ(r["pills"], json({{"a.wav", "audio-playlist-item-batch is-unsaved", "未保存", unsaved},
                              {"b.wav", "audio-playlist-item-batch is-skipped", "スキップ",
                               "「b.ja.srt」を残したため、訳していません"},
                              {"c.wav", "audio-playlist-item-batch is-done", "完了", ""},
                              {"z.wav", nullptr, nullptr, nullptr}}))
      << r;
  EXPECT_EQ(r["end"], "一括文字起こし 3/3（完了 1件）") << r;
  EXPECT_EQ(r["said"], json({unsaved, "日本語訳を保存しました: c.wav"})) << r;
  EXPECT_FALSE(fs::exists(folder / "a.ja.srt"));
  EXPECT_EQ(test::read_file(folder / "b.ja.srt"), unreadable);
  EXPECT_EQ(test::read_file(folder / "c.ja.srt"),
            "1\n00:00:00,000 --> 00:00:01,500\n訳:Hello from c.\n");
}

// The interface language switched in a player window while it translates all lines, its first
// chat held: the learner is asked, the translation is cancelled in the back end before the page
// reloads in English, and once the held chat is let go no further line is asked for and nothing
// is written.
TEST_F(TranscriptTranslateTest, ALanguageSwitchStopsATranslationInTheBackEnd) {
  case_folder("switch",
              "1\n00:00:00,000 --> 00:00:01,000\nHello there.\n\n"
              "2\n00:00:01,000 --> 00:00:02,000\nSee you.\n\n"
              "3\n00:00:02,000 --> 00:00:03,000\nGood night.\n");
  const fs::path hold = dir / "hold";
  fs::create_directories(hold);
  std::optional<ChatGate> gate(std::in_place, hold);
  json r = launch(std::string(test::kLaunchBasics) + "const HOLD = " + json(hold.string()).dump() +
                      ", FILE = " + json(media("switch/a.wav")).dump() + ";\n" +
                      test::kPlayerLanguageSwitch + R"(
    const out = {ok: true};
    await until(() => document.documentElement.hasAttribute("data-started"));
    const found = async (name) => (await s.invoke("read_sidecar_text", {path: `${HOLD}/${name}`})).found === true;
    const player = await playerOf(FILE,
        `document.querySelectorAll("#audio-transcript-list .audio-transcript-row").length === 3 && !$("#audio-transcript-ja").disabled`);
    await s.invoke("write_sidecar_text", {path: HOLD + "/keep.txt", contents: "lang"});
    await inView(player, `$("#audio-transcript-ja").click(); return true;`);
    out.held = await until(() => found("lang-held.txt"));
    await chooseLanguage(player, "en", true);
    out.english = await until(async () => (await languageOf(player))?.lang === "en");
    out.after = await languageOf(player);
    out.cancels = (await calls("translate_texts_cancel")).map((c) => [c.label, c.answeredAt !== null]);
    await s.invoke("write_sidecar_text", {path: HOLD + "/lang-go.txt", contents: "go"});
    out.ended = await until(async () => (await calls("translate_texts")).every((c) => c.answeredAt !== null));
    out.translations = (await calls("translate_texts")).length;
    return out;
  )",
                  {}, "ja", engine_env({"STANDIN_HOLD=" + hold.string()}));
  gate.reset();
  EXPECT_TRUE(r.value("held", false)) << r;
  EXPECT_TRUE(r.value("english", false)) << r;
  EXPECT_EQ(r["after"]["asked"], json({test::language_switch_question("・日本語訳")})) << r;
  EXPECT_EQ(r["cancels"], json::array({json::array({"player-1", true})})) << r;
  EXPECT_TRUE(r.value("ended", false)) << r;
  // The held chat was the only one: the back end asked for no line after it.
  EXPECT_TRUE(fs::exists(hold / "held-1"));
  EXPECT_FALSE(fs::exists(hold / "held-2"));
  EXPECT_EQ(r.value("translations", -1), 1) << r;
  EXPECT_FALSE(fs::exists(dir / "media" / "switch" / "a.ja.srt"));
}

}  // namespace
