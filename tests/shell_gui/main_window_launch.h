// Launches of the app on one script in window main, with the data, cache and runtime folders
// inside the test's own folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_script.h"
#include "support/test_support.h"

namespace mv::test {

// The waits every script shares, made to measure: `waits({tries, ms, every, tolerant})` answers
// an `until(test, limit)` that asks `test` every `every` ms until it holds, at most `tries` times
// and for `ms` at most (`limit` sets either for one wait), and answers whether it held; a test
// that throws counts as not yet where `tolerant`, else the wait throws it. Each wait names the
// script's step by where it was called from: the test hook prints it with a failure of its own
// (the app stopped before the script answered), and adds each wait that ran out to the result's
// "gaveUp" (a script run in another view too).
inline constexpr const char* kWaits = R"(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const waits = ({tries = Infinity, ms = Infinity, every = 20, tolerant = false} = {}) => async (test, limit = {}) => {
    // The stack past this function's own two frames (JavaScriptCore names an async one twice).
    const step = new Error().stack.split("\n").slice(2).join("\n");
    miravaneTestStep(step);
    const most = limit.tries ?? tries, end = performance.now() + (limit.ms ?? ms);
    for (let i = 0; i < most && performance.now() < end; i++) {
      try { if (await test()) return true; } catch (e) { if (!tolerant) throw e; }
      await sleep(every);
    }
    miravaneTestGaveUp(step);
    return false;
  };
)";

// What most launch scripts start with: the shell object, the shared wait (6,000 tries: two minutes
// or more), element and key helpers.
inline const std::string kLaunchBasics = std::string(kWaits) + R"(
  const s = window.__MIRAVANE__;
  const until = waits({tries: 6000});
  const $ = (q) => document.querySelector(q);
  const status = () => $("#status").textContent;
  const key = (k, code = "") => window.dispatchEvent(new KeyboardEvent("keydown", {key: k, code, bubbles: true}));
  // Once `el` has held its place for 300 ms: a list that follows playback, a dialog that slides
  // in or rows that are still being measured move what a click measured before.
  const holdsStill = async (el) => {
    const where = () => JSON.stringify(el.getBoundingClientRect());
    let last = where(), since = performance.now();
    return until(() => {
      const now = where();
      if (now !== last) [last, since] = [now, performance.now()];
      return performance.now() - since >= 300;
    });
  };
  // A real press and release on `el` where it is when the press goes (its middle, or the point
  // `at` picks in its box): once it holds still and is on top there. Answers whether it was.
  const middle = (r) => [r.left + r.width / 2, r.top + r.height / 2];
  const pressOn = async (el, at = middle) => {
    await holdsStill(el);
    const [x, y] = at(el.getBoundingClientRect());
    const top = document.elementFromPoint(x, y);
    if (top === null || !el.contains(top)) return false;
    await s.invoke("test.click_at", {x, y});
    return true;
  };
  // A real click on `el`, measured again and given again where the page moved before the click
  // reached it. Answers once the click's handlers have run, or false after five tries.
  const clickOn = async (el, at = middle) => {
    for (let k = 0; k < 5; k++) {
      let reached = false;
      const heard = (e) => { if (e.composedPath().includes(el)) reached = true; };
      window.addEventListener("click", heard, {capture: true});
      if (await pressOn(el, at)) {
        for (let i = 0; i < 100 && !reached; i++) await sleep(20);
      } else {
        el.scrollIntoView({block: "nearest"});
      }
      window.removeEventListener("click", heard, {capture: true});
      if (reached) { await sleep(0); return true; }
    }
    return false;
  };
  // Every text the status line shows from here on, in turn: a message replaced before a wait
  // reads it stays readable here.
  const statusSaid = () => {
    const said = [];
    new MutationObserver((records) => {
      for (const m of records) {
        said.push(...(m.type === "characterData" ? [m.target.data] : [...m.addedNodes].map((n) => n.textContent)));
      }
    }).observe($("#status"), {childList: true, characterData: true, subtree: true});
    return said;
  };
)";

// What a case of a shared launch begins with: the home screen, nothing playing, an empty status
// line, so that what a case before it left open or playing can't reach into it.
inline constexpr const char* kFromHomeScreen = R"(
  if (document.body.classList.contains("has-media")) $("#media-back").click();
  const home = () => { const v = $("#video"); return !document.body.classList.contains("has-media") && v.paused && v.readyState === 0 && !v.hasAttribute("src"); };
  if (!await until(home)) {
    const v = $("#video");
    throw new Error(`not home: ${JSON.stringify({classes: document.body.className, paused: v.paused, ready: v.readyState, src: v.getAttribute("src"), active: document.activeElement && document.activeElement.id})}`);
  }
  $("#status").textContent = "";
)";

// After the basics: the page has started and its hook slots are reached.
inline constexpr const char* kPageHooks = R"(
  const $$ = (q) => Array.from(document.querySelectorAll(q));
  await until(() => document.documentElement.hasAttribute("data-started"));
  const page = await import($("script[type=module]").getAttribute("src"));
  const { hooks } = page;
)";

// Each confirm box the page shows, in `asked`, and when it was answered, in `answeredAt`: the
// answer stays the box's own (or the one preset through test.answer_confirm).
inline constexpr const char* kRecordConfirms = R"(
  const asked = [], answeredAt = [];
  const confirm = window.confirm;
  window.confirm = (message) => {
    asked.push(message);
    const answer = confirm.call(window, message);
    answeredAt.push(Date.now());
    return answer;
  };
)";

// Several cases in one launch, in the order given: each case's script is the body of an async
// function, and its answer lands under the case's name. A case that throws answers
// {"error": …} there and the cases after it still run (from the page as that case left it: the
// first failure is the one to read).
struct LaunchCase {
  std::string name, script;
};
inline std::string cases_in_one_launch(const std::vector<LaunchCase>& cases) {
  std::string script = "const answers = {ok: true};\n";
  for (const auto& c : cases) {
    script += "answers[" + nlohmann::json(c.name).dump() + "] = await (async () => {\n" + c.script +
              "\n})().catch((e) => ({error: `${e}\\n${(e && e.stack) || \"\"}`}));\n";
  }
  return script + "return answers;\n";
}

// Runs `check` on the answer of the case `name` of such a launch; its failures name the case.
template <class Check>
void expect_case(const nlohmann::json& answers, const std::string& name, Check check) {
  SCOPED_TRACE(
      "case " + name +
      (answers.contains("gaveUp") ? ", waits that ran out: " + answers["gaveUp"].dump() : ""));
  ASSERT_TRUE(answers.contains(name)) << answers;
  const nlohmann::json& answer = answers[name];
  ASSERT_FALSE(answer.contains("error")) << answer["error"];
  check(answer);
}

class MainWindowLaunch : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
    for (const char* d : {"data", "cache", "runtime"}) std::filesystem::create_directories(dir / d);
    chmod((dir / "runtime").c_str(), 0700);
  }

  // Runs the script with `files` as the app's arguments, behind `launcher` (such as "env" and
  // its settings), under a guard of `limit_s` seconds; expects a clean exit and {"ok": true}.
  // The guard ends a hung launch: the longest take about a minute on a quiet machine and up to
  // four on a busy one.
  nlohmann::json launch(const std::string& script, const std::vector<std::string>& files = {},
                        const std::string& language = "ja",
                        const std::vector<std::string>& launcher = {}, int limit_s = 540) {
    auto file = dir.write("script.js", script);
    std::vector<std::string> argv = launcher;
    argv.insert(argv.end(), {"timeout", "-k", "10", std::to_string(limit_s), MIRAVANE_APP_PATH,
                             "--test-script=" + file.string(), "--test-view=main"});
    argv.insert(argv.end(), files.begin(), files.end());
    auto app = run_app_script(dir, argv, language);
    EXPECT_EQ(app.code, 0) << app.out << app.errors;
    EXPECT_TRUE(app.result.is_object() && app.result.value("ok", false)) << app.out << app.errors;
    return app.result;
  }

  TempDir dir;
};

}  // namespace mv::test
