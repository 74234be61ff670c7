// "Paste into sheets" in the real app driven by WebKitWebDriver: a script's click carries no user
// activation, so the clipboard refuses it and nothing opens; the driver's real click puts the
// study log's table on the X clipboard (read here through GTK) and opens the new-sheet address.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "shell_gui/webdriver_http.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(StudySheets, OnlyARealClickCopiesTheTableAndOpensTheSheet) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
  if (!fs::exists("/usr/bin/WebKitWebDriver")) GTEST_SKIP() << "webkit2gtk-driver missing";
  test::TempDir dir;
  // The script appends, so a second opening would add a second line and fail the whole-file
  // comparison at the end.
  const fs::path recorder = dir.write(
      "opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n", true);
  test::DrivenApp app = test::start_driven_app(
      dir.path(), {{"MIRAVANE_TEST_OPENER", recorder.string()}, {"LANGUAGE", "ja"}});
  ASSERT_FALSE(app.session.empty()) << app.failure;
  const std::string& s = app.session;
  // Runs the body as an async function in the page and returns its result. With no arguments
  // passed, arguments[0] is WebDriver's completion callback; a rejection comes back as the error's
  // text in place of the value.
  auto run = [&](const std::string& body) {
    json script = {{"script", "const done = arguments[0]; (async () => {" + body +
                                  "})().then(done, (e) => done(String(e)));"},
                   {"args", json::array()}};
    return test::http("POST", s + "/execute/async", &script).body["value"];
  };
  // Polls up to 500 times, 20 ms apart (about 10 s), and answers false on a timeout. The condition
  // must be synchronous: a promise would count as true at once.
  const std::string waits = R"(
    const $ = (q) => document.querySelector(q);
    const until = async (test) => {
      for (let i = 0; i < 500; i++) { if (test()) return true; await new Promise((r) => setTimeout(r, 20)); }
      return false;
    };
  )";

  // The tab in the file name would split a table cell if it were copied as it is. The menu is
  // opened last so that the driver's click finds the button displayed.
  json seeded = run(waits + R"(
    await until(() => document.documentElement.hasAttribute("data-started"));
    const d = new Date();
    const today = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
    localStorage.setItem("videoplayer.audioStudyTime.v1", JSON.stringify({[today]: 3905, "2020-01-05": 2}));
    localStorage.setItem("videoplayer.audioStudyFiles.v1",
        JSON.stringify({[today]: [{path: null, name: "a,b\tc.mp3", folder: "en"}]}));
    $("#audio-stage").hidden = false;
    $("#study-export-sheets").click();
    const refused = await until(() => $("#status").textContent === "コピーできませんでした");
    $("#audio-calendar-button").click();
    return {today, refused, menu: !$("#audio-calendar-menu").hidden};
  )");
  EXPECT_TRUE(seeded.value("refused", false)) << seeded;
  EXPECT_TRUE(seeded.value("menu", false)) << seeded;
  // This has to come before the driver's click, which creates the file.
  EXPECT_FALSE(fs::exists(dir / "opened")) << "nothing opens after a refused copy";

  json find = {{"using", "css selector"}, {"value", "#study-export-sheets"}};
  test::Reply found = test::http("POST", s + "/element", &find);
  ASSERT_EQ(found.status, 200) << found.body.dump();
  json none = json::object();
  // WebDriver wraps the element's id in an object with one fixed key, so the first member's value
  // is the id.
  const std::string element = found.body["value"].begin().value();
  EXPECT_EQ(test::http("POST", s + "/element/" + element + "/click", &none).status, 200);
  json copied = run(waits + R"(
    return await until(() => $("#status").textContent === "表をコピーしました。開いたシートで Ctrl+V を押してください");
  )");
  EXPECT_EQ(copied, true);

  // X clipboard contents are served by the program that owns them, so the app must still be
  // running while this process reads them.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  const std::string clip = text ? text : "";
  g_free(text);
  const std::string today = seeded.value("today", "");
  // Rows run from the oldest day: 3905 s / 60 = 65.08 shows as 65.1, and 2 s as 0. The name's tab
  // became a space, its comma stayed, and no newline ends the table.
  EXPECT_EQ(
      clip,
      "日付\t学習時間（分）\t学習時間\tファイル数\t学習したファイル\n2020-01-05\t0\t2s\t0\t\n" +
          today + "\t65.1\t1h 5m\t1\ten/a,b c.mp3");
  EXPECT_EQ(test::read_file(dir / "opened"), "https://sheets.new\n");

  EXPECT_EQ(test::http("DELETE", s).status, 200);
  (void)app.driver->kill(SIGTERM);
  (void)app.driver->wait();
}

}  // namespace
