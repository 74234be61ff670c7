// Every page of the app starts in the real application, in Japanese and in English: window main
// opens each other window through its command, each page is read in its own view, none stopped
// its start-up on an error, its markup, served hidden, is drawn once it speaks the language, and in
// English every Japanese text left is one that has no English.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "shell_gui/main_window_launch.h"
#include "support/app_script.h"
#include "support/engine_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// After the shared waits, opens the windows from main and reads every page: its language, whether
// main finished its start-up, and every text node and labelling attribute holding Japanese.
constexpr const char* kPageStartupScript = R"(
  const s = window.__MIRAVANE__;
  const read = `
    // The full-width parentheses around a key's name stay in both languages; they alone are no
    // Japanese text.
    const japanese = /[\u3040-\u30ff\u3400-\u9fff\uff01-\uff07\uff0a-\uff9f]/;
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const tag = n.parentElement ? n.parentElement.tagName : "";
      const text = n.textContent.trim();
      if (tag !== "SCRIPT" && tag !== "STYLE" && japanese.test(text)) found.push(text);
    }
    for (const el of document.querySelectorAll("[title],[aria-label],[placeholder],[alt]")) {
      for (const a of ["title", "aria-label", "placeholder", "alt"]) {
        const v = el.getAttribute(a);
        if (v && japanese.test(v)) found.push(v);
      }
    }
    if (japanese.test(document.title)) found.push(document.title);
    // The markup as served is hidden until it speaks the interface language, then drawn.
    const served = await (await fetch(location.href)).text();
    return {lang: document.documentElement.lang, title: document.title, japanese: found,
            started: document.documentElement.getAttribute("data-started"),
            servedHidden: new DOMParser().parseFromString(served, "text/html")
                .documentElement.hasAttribute("data-texts-pending"),
            drawn: getComputedStyle(document.body.firstElementChild).visibility === "visible"};`;
  // A window opened at run time may take a while to load on a busy machine.
  const readView = async (label) => {
    let last = null;
    for (let i = 0; i < 6; i++) {
      try { return await s.invoke("test.run_in_view", {label, script: read}); }
      catch (e) { last = String(e); }
    }
    return {error: last};
  };
  await waits({tries: 3000})(() => document.documentElement.getAttribute("data-started") === "true");
  const out = {ok: true, pages: {main: await readView("main")}};
  for (const [command, view] of [["open_live_translate_window", "live-translate"],
                                 ["open_live_subtitle_window", "live-subtitle"],
                                 ["open_youtube_study_window", "youtube-study-panel"]]) {
    try { await s.invoke(command, {}); } catch (e) { out.pages[view] = {error: String(e)}; continue; }
    out.pages[view] = await readView(view);
  }
  return out;
)";

// The Japanese texts that stay Japanese in English: the list of texts without an English entry
// and the entries whose English is the text itself.
std::set<std::string> japanese_in_both_languages() {
  const fs::path texts = fs::path(MIRAVANE_SOURCE_DIR) / "pages/src/ui-text";
  std::set<std::string> kept;
  static const std::regex quoted(R"re("((?:[^"\\]|\\.)*)")re");
  const std::string only = test::read_file(texts / "japanese-only.ts");
  for (std::sregex_iterator it(only.begin(), only.end(), quoted), end; it != end; ++it) {
    kept.insert((*it)[1].str());
  }
  static const std::regex same(R"re("((?:[^"\\]|\\.)*)"\s*:\s*"\1")re");
  for (const auto& e : fs::directory_iterator(texts)) {
    const std::string table = test::read_file(e.path());
    for (std::sregex_iterator it(table.begin(), table.end(), same), end; it != end; ++it) {
      kept.insert((*it)[1].str());
    }
  }
  return kept;
}

class PageStartup : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
    for (const char* d : {"data", "cache", "runtime"}) fs::create_directories(dir / d);
    chmod((dir / "runtime").c_str(), 0700);
  }
  test::TempDir dir;
};

TEST_P(PageStartup, EveryPageStartsInItsLanguage) {
  const std::string language = GetParam();
  auto script = dir.write("script.js", std::string(test::kWaits) + kPageStartupScript);
  // The study window's player page goes to a closed loopback port, never to the network.
  const std::string site = "http://127.0.0.1:" + std::to_string(test::free_loopback_port());
  auto app = test::run_app_script(
      dir,
      {"env", "MIRAVANE_TEST_YOUTUBE_ORIGIN=" + site, "timeout", "-k", "10", "300",
       MIRAVANE_APP_PATH, "--test-script=" + script.string(), "--test-view=main"},
      language);
  ASSERT_EQ(app.code, 0) << app.out << app.errors;
  ASSERT_TRUE(app.result.is_object() && app.result.value("ok", false)) << app.out << app.errors;

  const std::string output = app.out + app.errors;
  for (const char* stop : {"Missing element", " is missing", "CONSOLE JS ERROR"}) {
    EXPECT_EQ(output.find(stop), std::string::npos) << stop << " in:\n" << output;
  }
  const json& pages = app.result["pages"];
  EXPECT_EQ(pages["main"].value("started", ""), "true");
  const auto kept = japanese_in_both_languages();
  for (const char* view : {"main", "live-translate", "live-subtitle", "youtube-study-panel"}) {
    const json& page = pages[view];
    ASSERT_TRUE(page.is_object() && !page.contains("error")) << view << ": " << page.dump();
    EXPECT_EQ(page.value("lang", ""), language) << view;
    EXPECT_TRUE(page.value("servedHidden", false)) << view;
    EXPECT_TRUE(page.value("drawn", false)) << view;
    const auto& japanese = page["japanese"];
    if (language == "en") {
      for (const auto& text : japanese) {
        EXPECT_TRUE(kept.count(text.get<std::string>()))
            << view << " shows \"" << text.get<std::string>() << "\" in English";
      }
    } else {
      EXPECT_FALSE(japanese.empty()) << view << " shows no Japanese text";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, PageStartup, testing::Values("ja", "en"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
