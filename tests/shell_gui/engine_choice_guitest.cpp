// The engine folder a learner chooses in the live-translate window serves the main window too, in
// the same run and after a restart, without asking for an import: a corrected sentence is
// translated again with it, and before it was chosen the learner is told its Japanese line stays.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "shell_gui/main_window_launch.h"
#include "support/app_script.h"
#include "support/engine_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// In window main, after the shared waits: whether the main window's engine check passes for the
// folder in the shared settings, or opens the set-up dialog instead.
constexpr const char* kMainEngineCheck = R"JS(
  const s = window.__MIRAVANE__;
  const until = waits({tries: 3000, tolerant: true});
  await until(() => document.documentElement.hasAttribute("data-started"));
  const { engineSetup: es } = await import(document.querySelector("script[type=module]").getAttribute("src"));
  const overlay = () => document.querySelector(".es-overlay");
  const { hooks } = await import(document.querySelector("script[type=module]").getAttribute("src"));
  const $$ = (q) => Array.from(document.querySelectorAll(q));
  const said = [];
  const status = document.querySelector("#status");
  new MutationObserver(() => said.push(status.textContent)).observe(status, {childList: true, characterData: true, subtree: true});
  // Sentence i corrected in its editor (Enter), until the status line says `heard`.
  const correct = async (i, text, heard) => {
    hooks.openSentenceEditor(i);
    const box = document.querySelector(".sentence-editor-input");
    if (box === null || document.activeElement !== box) return "no editor";
    box.value = text;
    said.length = 0;
    await s.invoke("test.press_key", {key: "Return"});
    return await until(() => said.includes(heard)) || said.slice();
  };
  const mainCheck = async () => {
    const root = es.loadLiveTranslateSettings().root;
    const dialog = until(() => overlay() !== null && !overlay().hidden).then(() => "set-up dialog");
    return {root, answer: await Promise.race([es.ensureEngineReady(root), dialog])};
  };
)JS";

constexpr const char* kChooseInLiveWindow = R"JS(
  await s.emit("open-files", [AUDIO]);
  const ja = (i) => $$(".audio-transcript-line")[i]?.querySelector(".audio-transcript-ja")?.textContent ?? "";
  await until(() => ja(1) === "またね。");
  const before = await correct(0, "Hello over there.",
                               "No translation engine was found, so this sentence's Japanese line is unchanged");
  await s.invoke("open_live_translate_window");
  const inView = (body) => s.invoke("test.run_in_view", {label: "live-translate", script: body});
  let live = null;
  await until(async () => (live = await inView(`
    ${WAITS}
    const until = waits({tries: 500});
    const q = (id) => document.getElementById(id);
    await until(() => q("lt-engine").textContent !== "");
    await window.__MIRAVANE__.invoke("test.answer_open_dialog", {path: ${JSON.stringify(CHOSEN)}});
    q("lt-pick-folder").click();
    await until(() => q("lt-engine").textContent.includes(${JSON.stringify(CHOSEN)}));
    return {engine: q("lt-engine").textContent, status: q("lt-status-text").textContent};`)) !== null);
  // The transcription dialog's translation choice warms the chosen engine up.
  hooks.openTranscriptDialog();
  const choice = (value) => document.querySelector(`input[name="transcript-translate"][value="${value}"]`);
  choice("on").click();
  const warmed = await until(async () => (await s.invoke("test.call_log"))
      .some((c) => c.command === "translate_engine_warmup" && c.args?.root === CHOSEN));
  choice("off").click();
  document.querySelector("#transcript-cancel").click();
  const after = await correct(1, "See you later.", "Wrote the Japanese for the corrected sentence into “talk.ja.srt”");
  return {ok: true, before, live, warmed, after, main: await mainCheck()};
)JS";

// Picks no folder itself, so the root that mainCheck reports can only come from what the earlier
// run left behind.
constexpr const char* kAfterRestart = R"JS(
  return {ok: true, main: await mainCheck()};
)JS";

// Both launches share one temporary directory and one HOME, which is what makes the second a
// restart and not a fresh start. A separate directory for each launch would lose the stored
// choice.
TEST(EngineChoice, AFolderChosenInTheLiveWindowServesTheMainWindowAlsoAfterARestart) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
  test::TempDir dir;
  for (const char* d : {"data", "cache", "runtime", "home"}) fs::create_directories(dir / d);
  // The mode is set explicitly because create_directories leaves permissions to the defaults and
  // the umask; 0700 keeps the folder to its owner.
  chmod((dir / "runtime").c_str(), 0700);
  const fs::path chosen = dir / "engines" / "mine";
  test::install_engine_standin(chosen);
  const fs::path audio = dir / "media" / "talk.mp3";
  fs::create_directories(audio.parent_path());
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a",
                                "libmp3lame", "-b:a", "64k", audio.string()}));
  // The leading line breaks end the text of cue 1 and add the blank line that SRT puts between
  // cues. The same piece builds the input files and the expected ones, so the timings can't drift
  // apart.
  const std::string cue2 = "\n\n2\n00:00:01,000 --> 00:00:02,000\n";
  dir.write("media/talk.srt",
            "1\n00:00:00,000 --> 00:00:01,000\nHello there." + cue2 + "See you soon.\n");
  // Stops exactly where the Japanese text of cue 2 begins. The checks at the end use it as the
  // part that must stay as it was, and its length as the place where the changed text starts.
  const std::string ja_first = "1\n00:00:00,000 --> 00:00:01,000\nこんにちは。" + cue2;
  dir.write("media/talk.ja.srt", ja_first + "またね。\n");
  // The JSON dumps give quoted and escaped strings that are also valid JavaScript literals, so a
  // path with quotes or backslashes can't break the script. kWaits goes in twice: as the string
  // WAITS, to be sent to the other window, and as code for this one. The code has to stand before
  // kMainEngineCheck, which calls waits at once.
  const std::string head = "const CHOSEN = " + json(chosen.string()).dump() +
                           ";\nconst AUDIO = " + json(audio.string()).dump() +
                           ";\nconst WAITS = " + json(test::kWaits).dump() + ";\n" + test::kWaits +
                           kMainEngineCheck;
  // Writes the script under the same name for each run and starts the application on it. When the
  // result is not an object it returns an empty one, so the lookups below give null and fail as
  // ordinary expectations instead of throwing.
  auto launch = [&](const std::string& body) {
    auto file = dir.write("script.js", head + body);
    // Each launch asks for a free loopback port of its own. The timeout command ends a hanging run
    // after 240 seconds, and kills it 10 seconds later if it is still there.
    auto app = test::run_app_script(
        dir,
        {"env", "HOME=" + (dir / "home").string(),
         "MIRAVANE_TEST_TRANSLATION_PORT=" + std::to_string(test::free_loopback_port()), "timeout",
         "-k", "10", "240", MIRAVANE_APP_PATH, "--test-script=" + file.string(),
         "--test-view=main"},
        "en");
    // A run stopped by the timeout command also lands here, because its exit code is then not 0.
    EXPECT_EQ(app.code, 0) << app.out << app.errors;
    EXPECT_TRUE(app.result.is_object() && app.result.value("ok", false)) << app.out << app.errors;
    return app.result.is_object() ? app.result : json::object();
  };

  // Has to come first: the restart below reads the choice made in this run.
  json first = launch(kChooseInLiveWindow);
  EXPECT_EQ(first["live"]["engine"], "Engines: " + chosen.string()) << first;
  EXPECT_EQ(first["live"]["status"], "Ready") << first;
  // The answer is true only if the engine check wins the race in mainCheck. Had the set-up dialog
  // appeared first, the answer would be the text "set-up dialog".
  EXPECT_EQ(first["main"], json({{"root", chosen.string()}, {"answer", true}})) << first;
  // The correction helper returns true once the expected status was heard; otherwise it returns
  // "no editor" or the list of statuses seen. Comparing with true makes a failure print what the
  // learner was told instead.
  EXPECT_EQ(first["before"], true) << first;
  EXPECT_EQ(first["warmed"], true) << first;
  EXPECT_EQ(first["after"], true) << first;
  // Both corrections are in the transcript; only the second, made with an engine, changed its
  // Japanese line.
  EXPECT_EQ(test::read_file(dir / "media" / "talk.srt"),
            "1\n00:00:00,000 --> 00:00:01,000\nHello over there." + cue2 + "See you later.\n");
  // The translated text is not compared in full. The file must still begin with the untouched
  // part, and the search starts at that part's length, so a match can only lie in the text of cue
  // 2.
  const std::string japanese = test::read_file(dir / "media" / "talk.ja.srt");
  EXPECT_TRUE(japanese.starts_with(ja_first)) << japanese;
  EXPECT_NE(japanese.find("See you later.", ja_first.size()), std::string::npos) << japanese;

  json second = launch(kAfterRestart);
  EXPECT_EQ(second["main"], json({{"root", chosen.string()}, {"answer", true}})) << second;
}

}  // namespace
