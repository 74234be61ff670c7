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
#include <thread>

#include "core/identity.h"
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
    fs::create_directories(dir / "media");
    for (const char* name : {"a.wav", "b.wav"}) {
      ASSERT_TRUE(test::make_media(
          {"-f", "lavfi", "-i", "sine=duration=4", (dir / "media" / name).string()}));
    }
  }

  std::vector<std::string> engine_env(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = {
        "env", "HOME=" + (dir / "home").string(),
        "MIRAVANE_TEST_TRANSLATION_PORT=" + std::to_string(test::free_loopback_port())};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  std::string media(const char* name) { return (dir / "media" / name).string(); }
};

// Holds the stand-in's first chat: once it is held, writes "held.txt" and lets it go when the
// script writes `release_when` into the same folder.
class HeldChat {
 public:
  HeldChat(fs::path hold, std::string release_when)
      : hold_(std::move(hold)), thread_([this, release = std::move(release_when)] {
          if (!wait_for(hold_ / "held-1")) return;
          std::ofstream(hold_ / "held.txt") << "held";
          if (!wait_for(hold_ / release)) return;
          std::ofstream(hold_ / "release-1") << "";
        }) {}
  ~HeldChat() {
    stop_ = true;
    thread_.join();
  }

 private:
  bool wait_for(const fs::path& p) {
    while (!stop_ && !fs::exists(p)) std::this_thread::sleep_for(10ms);
    return !stop_.load();
  }
  fs::path hold_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Opens the start-up file and waits for its sentences.
constexpr const char* kOpenRows = R"(
  await until(() => document.documentElement.hasAttribute("data-started"));
  const rows = () => [...document.querySelectorAll("#audio-transcript-list .audio-transcript-row")];
  out.rowsShown = await until(() => rows().length > 0 && !$("#audio-transcript-ja").disabled);
)";

TEST_F(TranscriptTranslateTest, TranslateAllWritesTheJapaneseSidecarAndShowsIt) {
  dir.write("media/a.srt",
            "1\n00:00:00,000 --> 00:00:01,500\nHello there.\n\n2\n00:00:01,500 --> "
            "00:00:03,000\nSee you.\n");
  json r =
      launch(std::string(test::kLaunchBasics) + "const out = {ok: true};\n" + kOpenRows + R"(
    out.label = $("#audio-transcript-ja").textContent;
    out.noticeHidden = $("#engine-setup-notice").hidden;
    $("#audio-transcript-ja").click();
    out.japanese = await until(() => document.querySelectorAll("#audio-transcript-list .audio-transcript-ja").length === 2);
    out.lines = [...document.querySelectorAll("#audio-transcript-list .audio-transcript-ja")].map((e) => e.textContent);
    out.chipHidden = await until(() => $("#job-chip").hidden);
    out.after = $("#audio-transcript-ja").textContent;
    out.pressed = $("#audio-transcript-ja").getAttribute("aria-pressed");
    // The first line corrected, then an editor opened on the second before its translation is
    // back: the new Japanese line arrives and that editor stays open.
    const $$ = (q) => Array.from(document.querySelectorAll(q));
    const editTool = (i) => $$(".audio-transcript-row")[i].querySelector('[data-row-tool="edit"]');
    editTool(0).click();
    $(".sentence-editor-input").value = "Hello friend.";
    $(".sentence-editor-button.is-primary").click();
    editTool(1).click();
    out.retranslated = await until(() => status() === "直した文の日本語訳も更新しました");
    out.firstJapanese = $$("#audio-transcript-list .audio-transcript-ja")[0]?.textContent ?? "";
    const box = $(".sentence-editor");
    out.editorKept = box !== null && box.previousElementSibling === $$(".audio-transcript-line")[1];
    $$(".sentence-editor-button").find((b) => !b.classList.contains("is-primary"))?.click();
    // A second press hides the lines without a request.
    $("#audio-transcript-ja").click();
    out.hiddenLines = document.querySelectorAll("#audio-transcript-list .audio-transcript-ja").length;
    out.toggled = $("#audio-transcript-ja").textContent;
    out.written = await until(async () => ((await s.invoke("read_sidecar_text", {path: )" +
                 json(media("a.ja.srt")).dump() + R"(})).text ?? "").includes(out.firstJapanese));
    return out;
  )",
             {media("a.wav")}, "ja", engine_env());
  EXPECT_TRUE(r.value("rowsShown", false)) << r;
  EXPECT_EQ(r.value("label", ""), "日本語訳") << r;
  EXPECT_TRUE(r.value("noticeHidden", false)) << r;
  EXPECT_TRUE(r.value("japanese", false)) << r;
  ASSERT_EQ(r["lines"].size(), 2u) << r;
  EXPECT_NE(r["lines"][0].get<std::string>().find("Hello there."), std::string::npos) << r;
  EXPECT_NE(r["lines"][1].get<std::string>().find("See you."), std::string::npos) << r;
  EXPECT_TRUE(r.value("chipHidden", false)) << r;
  EXPECT_EQ(r.value("after", ""), "日本語訳を隠す") << r;
  EXPECT_EQ(r.value("pressed", ""), "true") << r;
  EXPECT_TRUE(r.value("retranslated", false)) << r;
  EXPECT_NE(r.value("firstJapanese", "").find("Hello friend."), std::string::npos) << r;
  EXPECT_TRUE(r.value("editorKept", false)) << r;
  EXPECT_EQ(r.value("hiddenLines", -1), 0) << r;
  EXPECT_EQ(r.value("toggled", ""), "日本語訳を表示") << r;
  EXPECT_TRUE(r.value("written", false)) << r;
  const std::string ja = test::read_file(dir / "media" / "a.ja.srt");
  // The corrected first line's translation replaced the first one in the file too.
  const std::string first = r.value("firstJapanese", "");
  const std::string second = r["lines"][1].get<std::string>();
  EXPECT_EQ(ja, "1\n00:00:00,000 --> 00:00:01,500\n" + first +
                    "\n\n2\n00:00:01,500 --> 00:00:03,000\n" + second + "\n");
}

TEST_F(TranscriptTranslateTest, AnAnswerHeldUntilAnotherFileIsOpenWritesNothing) {
  dir.write("media/a.srt", "1\n00:00:00,000 --> 00:00:01,500\nHello there.\n");
  const fs::path hold = dir / "hold";
  fs::create_directories(hold);
  // The first chat is held; once the page has switched files, it is let go.
  std::optional<HeldChat> gate(std::in_place, hold, "switched.txt");
  const std::string heldTxt = json((hold / "held.txt").string()).dump();
  json r = launch(std::string(test::kLaunchBasics) + "const out = {ok: true};\n" + kOpenRows + R"(
    $("#audio-transcript-ja").click();
    out.held = await until(async () => (await s.invoke("read_sidecar_text", {path: )" +
                      heldTxt + R"(})).found);
    out.stopLabel = $("#audio-transcript-ja").textContent;
    out.chipShown = !$("#job-chip").hidden;
    const other = [...document.querySelectorAll(".audio-playlist-item")].find((b) => b.dataset.path.endsWith("/b.wav"));
    other.click();
    out.switched = await until(() => decodeURIComponent($("#video").currentSrc).endsWith("b.wav"));
    await s.invoke("write_sidecar_text", {path: )" +
                      json((hold / "switched.txt").string()).dump() + R"(, contents: "go"});
    out.chipHidden = await until(() => $("#job-chip").hidden);
    out.label = $("#audio-transcript-ja").textContent;
    out.japaneseRows = document.querySelectorAll(".audio-transcript-ja").length;
    return out;
  )",
                  {media("a.wav")}, "ja", engine_env({"STANDIN_HOLD=" + hold.string()}));
  gate.reset();
  EXPECT_TRUE(r.value("rowsShown", false)) << r;
  EXPECT_TRUE(r.value("held", false)) << r;
  EXPECT_EQ(r.value("stopLabel", ""), "訳すのを中止") << r;
  EXPECT_TRUE(r.value("chipShown", false)) << r;
  EXPECT_TRUE(r.value("switched", false)) << r;
  EXPECT_TRUE(r.value("chipHidden", false)) << r;
  EXPECT_EQ(r.value("label", ""), "日本語訳") << r;
  EXPECT_EQ(r.value("japaneseRows", -1), 0) << r;
  EXPECT_TRUE(fs::exists(hold / "release-1"));
  EXPECT_FALSE(fs::exists(dir / "media" / "a.ja.srt"));
  EXPECT_FALSE(fs::exists(dir / "media" / "b.ja.srt"));
}

// A Japanese file another program put beside the audio after it was opened: "Japanese
// translation" says that it will be replaced and translates nothing on a no; on a yes it
// translates and replaces it.
TEST_F(TranscriptTranslateTest, TranslateAllReplacesAJapaneseFileOnlyAfterAYes) {
  dir.write("media/a.srt", "1\n00:00:00,000 --> 00:00:01,500\nHello there.\n");
  const std::string theirs = "1\n00:00:00,000 --> 00:00:01,500\n前からある訳\n";
  const std::string ja = json(media("a.ja.srt")).dump();
  json r = launch(std::string(test::kLaunchBasics) + "const out = {ok: true};\n" + kOpenRows + R"(
    const asked = [];
    const confirm = window.confirm;
    window.confirm = (message) => (asked.push(message), confirm.call(window, message));
    const translations = async () => (await s.invoke("test.call_log")).filter((c) => c.command === "translate_texts").length;
    await s.invoke("write_sidecar_text", {path: )" +
                      ja + R"(, contents: )" + json(theirs).dump() + R"(});
    await s.invoke("test.answer_confirm", {answer: false});
    $("#audio-transcript-ja").click();
    out.asked = await until(() => asked.length === 1) && asked[0];
    await sleep(500);
    const text = async () => (await s.invoke("read_sidecar_text", {path: )" +
                      ja + R"(})).text;
    out.declined = [await translations(), $("#audio-transcript-ja").textContent, $("#job-chip").hidden, await text()];
    await s.invoke("test.answer_confirm", {answer: true});
    $("#audio-transcript-ja").click();
    out.shown = await until(() => document.querySelectorAll("#audio-transcript-list .audio-transcript-ja").length === 1);
    out.written = await until(async () => (await text()).includes("Hello there."));
    out.askedTwice = asked.length;
    return out;
  )",
                  {media("a.wav")}, "ja", engine_env());
  EXPECT_TRUE(r.value("rowsShown", false)) << r;
  EXPECT_EQ(r.value("asked", ""), "「a.ja.srt」があります。訳した内容で置き換えますか？") << r;
  EXPECT_EQ(r["declined"], json({0, "日本語訳", true, theirs})) << r;
  EXPECT_TRUE(r.value("shown", false)) << r;
  EXPECT_TRUE(r.value("written", false)) << r;
  EXPECT_EQ(r.value("askedTwice", 0), 2) << r;
}

// Another program saves the Japanese file while all lines are being translated: the write asks
// before replacing it; on a no the file and the Japanese lines shown are that program's.
TEST_F(TranscriptTranslateTest, AJapaneseFileSavedDuringTheTranslationIsReplacedOnlyAfterAYes) {
  dir.write("media/a.srt", "1\n00:00:00,000 --> 00:00:01,500\nHello there.\n");
  const std::string theirs = "1\n00:00:00,000 --> 00:00:01,500\n別のアプリの訳\n";
  const fs::path hold = dir / "hold";
  fs::create_directories(hold);
  std::optional<HeldChat> gate(std::in_place, hold, "saved.txt");
  const std::string ja = json(media("a.ja.srt")).dump();
  json r = launch(std::string(test::kLaunchBasics) + "const out = {ok: true};\n" + kOpenRows + R"(
    const asked = [];
    const confirm = window.confirm;
    window.confirm = (message) => (asked.push(message), confirm.call(window, message));
    $("#audio-transcript-ja").click();
    out.held = await until(async () => (await s.invoke("read_sidecar_text", {path: )" +
                      json((hold / "held.txt").string()).dump() + R"(})).found);
    await s.invoke("write_sidecar_text", {path: )" +
                      ja + R"(, contents: )" + json(theirs).dump() + R"(});
    await s.invoke("test.answer_confirm", {answer: false});
    await s.invoke("write_sidecar_text", {path: )" +
                      json((hold / "saved.txt").string()).dump() + R"(, contents: "go"});
    out.asked = await until(() => asked.length === 1) && asked;
    out.lines = await until(() => [...document.querySelectorAll("#audio-transcript-list .audio-transcript-ja")].map((e) => e.textContent).join() === "別のアプリの訳");
    out.chipHidden = await until(() => $("#job-chip").hidden);
    return out;
  )",
                  {media("a.wav")}, "ja", engine_env({"STANDIN_HOLD=" + hold.string()}));
  gate.reset();
  EXPECT_TRUE(r.value("rowsShown", false)) << r;
  EXPECT_TRUE(r.value("held", false)) << r;
  EXPECT_EQ(r["asked"],
            json({"「a.ja.srt」はほかのアプリで書き換えられています。置き換えますか？"}))
      << r;
  EXPECT_TRUE(r.value("lines", false)) << r;
  EXPECT_TRUE(r.value("chipHidden", false)) << r;
  EXPECT_EQ(test::read_file(dir / "media" / "a.ja.srt"), theirs);
}

}  // namespace
