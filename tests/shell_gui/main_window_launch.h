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

// What most launch scripts start with: the shell object, waiting, element and key helpers. Each
// wait names the script's step by where it was called from: the test hook prints it with a
// failure of its own (the app stopped before the script answered).
inline constexpr const char* kLaunchBasics = R"(
  const s = window.__MIRAVANE__;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test) => {
    // The stack past this function's own two frames (JavaScriptCore names an async one twice).
    miravaneTestStep(new Error().stack.split("\n").slice(2).join("\n"));
    for (let i = 0; i < 6000; i++) { if (await test()) return true; await sleep(20); }
    return false;
  };
  const $ = (q) => document.querySelector(q);
  const status = () => $("#status").textContent;
  const key = (k) => window.dispatchEvent(new KeyboardEvent("keydown", {key: k, bubbles: true}));
)";

// After the basics: the page has started and its hook slots are reached.
inline constexpr const char* kPageHooks = R"(
  const $$ = (q) => Array.from(document.querySelectorAll(q));
  await until(() => document.documentElement.hasAttribute("data-started"));
  const page = await import($("script[type=module]").getAttribute("src"));
  const { hooks } = page;
)";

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
