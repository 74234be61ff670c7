// The interface language's switch while a transcription runs in a player window (the same page
// as the main window, which reloads under this test's script): the learner is asked first; no
// leaves the job running to its transcript file, yes cancels it in the back end before the page
// reloads in the other language. A scripted speech model where the app keeps its model, espeak-ng
// speech, and a speech state made slowly, so that each job holds in the back end long enough.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "shell_gui/language_switch_script.h"
#include "shell_gui_whisper/spoken_sentence_launch.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// The back end's side from the main window: every transcription event with the time it came;
// a player's rows, and a start there.
constexpr const char* kSwitchHelpers = R"(
  const out = {ok: true};
  await until(() => document.documentElement.hasAttribute("data-started"));
  const heard = [];
  await s.listen("transcript-progress", (e) => {
    const p = e.payload ?? {};
    heard.push({phase: p.phase, done: p.done === true, error: p.error ?? null,
                segments: Array.isArray(p.segments) ? p.segments.length : null, at: Date.now()});
  });
  const loads = () => heard.filter((h) => h.phase === "load").length;
  const ends = () => heard.filter((h) => h.done);
  const rowsOf = (label) => inView(label,
      `return [...document.querySelectorAll("#audio-transcript-list .audio-transcript-en")].map((e) => e.textContent);`);
  const audioReady = `!$("#audio-stage").hidden && !$("#audio-transcript-run").disabled`;
  const startIn = (label) => inView(label, `$("#audio-transcript-run").click();
      if (!$("#transcript-overlay").hidden) $("#transcript-start").click();
      return true;`);
)";

class LanguageSwitchTest : public test::SpokenSentenceLaunch {
 protected:
  json run(const std::string& script) {
    const std::string prelude = std::string(test::kLaunchBasics) +
                                "const SPEECH = " + json(speech).dump() + ";\n" +
                                test::kPlayerLanguageSwitch + kSwitchHelpers;
    // Each job's speech state takes this long to make: the switch lands while the job runs.
    return launch(prelude + script, {}, "ja", {"env", "MIRAVANE_TEST_WHISPER_STATE_DELAY_MS=8000"});
  }
};

// Answered no, nothing changes: the language stays, and the job goes on to write its transcript.
TEST_F(LanguageSwitchTest, AnsweredNoTheTranscriptionFinishesAndTheLanguageStays) {
  json r = run(R"(
    const player = await playerOf(SPEECH, audioReady);
    await startIn(player);
    out.running = await until(() => loads() === 1);
    await chooseLanguage(player, "en", false);
    out.afterNo = await until(async () => (await languageOf(player))?.asked?.length === 1) && await languageOf(player);
    // By keyboard: an arrow key from the language in use asks again; a no puts the choice and the
    // focus back on it.
    await inView(player, `document.querySelector('input[name="ui-language"]:checked').focus();
        await window.__MIRAVANE__.invoke("test.answer_confirm", {answer: false});
        await window.__MIRAVANE__.invoke("test.press_key", {key: "Right"});
        return true;`);
    out.afterKeys = await until(async () => (await languageOf(player))?.asked?.length === 2) && await languageOf(player);
    out.finished = await until(() => ends().length === 1);
    out.ends = ends();
    out.rows = await until(async () => (await rowsOf(player))?.length === 1) && await rowsOf(player);
    out.cancels = (await calls("cancel_transcript")).length;
    out.after = await languageOf(player);
    out.stored = localStorage.getItem("videoplayer.uiLanguage.v1");
    return out;
  )");
  EXPECT_TRUE(r.value("running", false)) << r;
  const json question = test::language_switch_question("・「speech.wav」の文字起こし");
  EXPECT_EQ(r["afterNo"], json({{"lang", "ja"},
                                {"radio", "ja"},
                                {"disabled", false},
                                {"focus", nullptr},
                                {"asked", {question}}}))
      << r;
  EXPECT_EQ(r["afterKeys"], json({{"lang", "ja"},
                                  {"radio", "ja"},
                                  {"disabled", false},
                                  {"focus", "ja"},
                                  {"asked", {question, question}}}))
      << r;
  EXPECT_TRUE(r.value("finished", false)) << r;
  ASSERT_EQ(r["ends"].size(), 1u) << r;
  EXPECT_EQ(r["ends"][0]["error"], nullptr) << r;
  EXPECT_EQ(r["ends"][0]["segments"], 1) << r;
  EXPECT_EQ(r["rows"], json({"I like the red car."})) << r;
  EXPECT_EQ(r.value("cancels", -1), 0) << r;
  EXPECT_EQ(r["after"]["lang"], "ja") << r;
  EXPECT_EQ(r["stored"], nullptr) << r;
  EXPECT_TRUE(holds_the_sentence(dir / "media" / "speech.srt"))
      << test::read_file(dir / "media" / "speech.srt");
}

// Answered yes, the job is cancelled in the back end before the reload (its end is the back end's
// cancel, and it writes nothing); the page comes back in English, and the next transcription
// starts there at once, as nothing runs any more.
TEST_F(LanguageSwitchTest, AnsweredYesTheTranscriptionIsCancelledBeforeThePageReloads) {
  json r = run(R"(
    const player = await playerOf(SPEECH, audioReady);
    await startIn(player);
    out.running = await until(() => loads() === 1);
    await chooseLanguage(player, "en", true);
    out.ended = await until(() => ends().length === 1);
    out.english = await until(async () => (await languageOf(player))?.lang === "en");
    out.after = await languageOf(player);
    out.ends = ends();
    const cancels = await calls("cancel_transcript");
    out.cancels = cancels.map((c) => c.label);
    out.cancelBeforeEnd = cancels.length === 1 && cancels[0].dispatchedAt <= out.ends[0].at;
    out.rowsAfter = await rowsOf(player);
    out.writes = (await calls("write_sidecar_text")).length;

    await startIn(player);
    out.again = await until(() => ends().length === 2) && ends()[1];
    out.rowsAgain = await until(async () => (await rowsOf(player))?.length === 1) && await rowsOf(player);
    return out;
  )");
  EXPECT_TRUE(r.value("running", false)) << r;
  EXPECT_TRUE(r.value("ended", false)) << r;
  EXPECT_TRUE(r.value("english", false)) << r;
  EXPECT_EQ(r["after"]["asked"],
            json({test::language_switch_question("・「speech.wav」の文字起こし")}))
      << r;
  ASSERT_EQ(r["ends"].size(), 1u) << r;
  EXPECT_EQ(r["ends"][0]["error"], "キャンセルされました") << r;
  EXPECT_EQ(r["cancels"], json({"player-1"})) << r;
  EXPECT_TRUE(r.value("cancelBeforeEnd", false)) << r;
  EXPECT_EQ(r["rowsAfter"], json::array()) << r;
  EXPECT_EQ(r.value("writes", -1), 0) << r;
  EXPECT_EQ(r["again"]["error"], nullptr) << r;
  EXPECT_EQ(r["again"]["segments"], 1) << r;
  EXPECT_EQ(r["rowsAgain"], json({"I like the red car."})) << r;
  EXPECT_TRUE(holds_the_sentence(dir / "media" / "speech.srt"))
      << test::read_file(dir / "media" / "speech.srt");
}

// A folder batch: answered no while its first file is transcribed, the batch goes on; answered
// yes while the second is, that file is cancelled in the back end, the third never starts, and
// only the first file's transcript is written.
TEST_F(LanguageSwitchTest, AFolderBatchGoesOnAnsweredNoAndStopsAnsweredYes) {
  fs::create_directories(dir / "media" / "batch");
  for (const char* name : {"a.wav", "b.wav", "c.wav"})
    fs::copy_file(speech, dir / "media" / "batch" / name);
  json r = run(R"(
    const A = SPEECH.replace(/speech\.wav$/, "batch/a.wav");
    const player = await playerOf(A, audioReady);
    out.dialog = await inView(player, `$("#audio-transcript-run").click();
        document.querySelector("input[name=transcript-scope][value=folder]").click();
        return !$("#transcript-overlay").hidden;`);
    out.note = await until(async () => (await inView(player,
        `return $("#transcript-scope-note").textContent.startsWith("まだ文字起こししていない 3件");`)) === true);
    await inView(player, `$("#transcript-start").click(); return true;`);
    out.first = await until(() => loads() === 1);
    await chooseLanguage(player, "en", false);
    out.afterNo = await until(async () => (await languageOf(player))?.asked?.length === 1) && await languageOf(player);
    out.second = await until(() => loads() === 2);
    await chooseLanguage(player, "en", true);
    out.english = await until(async () => (await languageOf(player))?.lang === "en");
    out.ended = await until(() => ends().length === 2);
    out.after = await languageOf(player);
    out.ends = ends();
    out.starts = (await calls("start_transcript")).map((c) => c.args.input.split("/").pop());
    out.cancels = (await calls("cancel_transcript")).map((c) => c.label);
    return out;
  )");
  EXPECT_TRUE(r.value("dialog", false)) << r;
  EXPECT_TRUE(r.value("note", false)) << r;
  EXPECT_TRUE(r.value("first", false)) << r;
  const json batch_question = test::language_switch_question("・フォルダ内の音声の一括文字起こし");
  EXPECT_EQ(r["afterNo"], json({{"lang", "ja"},
                                {"radio", "ja"},
                                {"disabled", false},
                                {"focus", nullptr},
                                {"asked", {batch_question}}}))
      << r;
  EXPECT_TRUE(r.value("second", false)) << r;
  EXPECT_TRUE(r.value("english", false)) << r;
  EXPECT_TRUE(r.value("ended", false)) << r;
  EXPECT_EQ(r["after"]["asked"], json({batch_question, batch_question})) << r;
  ASSERT_EQ(r["ends"].size(), 2u) << r;
  EXPECT_EQ(r["ends"][0]["segments"], 1) << r;
  EXPECT_EQ(r["ends"][1]["error"], "キャンセルされました") << r;
  EXPECT_EQ(r["starts"], json({"a.wav", "b.wav"})) << r;
  EXPECT_EQ(r["cancels"], json({"player-1"})) << r;
  EXPECT_TRUE(holds_the_sentence(dir / "media" / "batch" / "a.srt"))
      << test::read_file(dir / "media" / "batch" / "a.srt");
  EXPECT_FALSE(fs::exists(dir / "media" / "batch" / "b.srt"));
  EXPECT_FALSE(fs::exists(dir / "media" / "batch" / "c.srt"));
}

}  // namespace
