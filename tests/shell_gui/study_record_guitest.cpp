// The study goal panel and the study record menu in the real application under X, with study
// time stored by a first launch: the start-up reminder reaching the notification file, the goal
// picked from its list box with the progress and the chart periods, and the exports (chat post to
// a loopback server, calendar file to the opener, CSV through the save dialog's preset answer).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "shell_gui/main_window_launch.h"
#include "support/http_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kStudyRecordPrelude = std::string(test::kLaunchBasics) + R"(
  const pad = (n) => String(n).padStart(2, "0");
  const today = (() => { const d = new Date(); return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`; })();
  await until(() => document.documentElement.hasAttribute("data-started"));
)";

class StudyRecordTest : public test::MainWindowLaunch {
 protected:
  // Stores the values (JSON object of key to text; "TODAY" in a text becomes today's day key)
  // in a first launch, so the next start reads them.
  void seed(const json& items) {
    launch(kStudyRecordPrelude + "const items = " + items.dump() + R"(;
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v.replaceAll("TODAY", today));
      return {ok: Object.keys(items).every((k) => localStorage.getItem(k) !== null)};
    )");
  }

  std::string audio() {
    const std::string out = (dir / "lesson.mp3").string();
    EXPECT_TRUE(test::make_media({"-f", "lavfi", "-i", "sine=duration=3", "-b:a", "32k", out}));
    return out;
  }
};

// No goal, a reminder at 00:00 with notifications on and nothing counted lately: 3 s after the
// start the reminder shows in the status line and reaches the notification file once. (No file is
// opened: playing audio counts as studying, which rightly silences the reminder and moves the
// progress.) Then the
// goal is picked with the keyboard (30 min: not met with 20 min studied) and with the pointer
// (15 min: met, with its message once), and the chart switches periods by click and arrow key.
TEST_F(StudyRecordTest, ReminderGoalPickerProgressAndChartPeriods) {
  seed({{"videoplayer.audioStudyTime.v1", R"({"TODAY": 1205, "2020-01-01": 50})"},
        {"videoplayer.studyGoalTime.v1", "00:00"},
        {"videoplayer.studyGoalNotify.v1", "1"},
        {"videoplayer.studyLastCountedAt.v1", "0"}});
  const fs::path sink = dir / "notifications.jsonl";
  json r = launch(kStudyRecordPrelude + R"(
    const r = {ok: true};
    const body = "00:00 になりました。学習を始めましょう。";
    r.reminder = await until(() => status() === body);
    r.notified = await until(async () => (await s.invoke("test.call_log")).some(
        (c) => c.command === "notification.notify" && c.answeredAt !== null));
    r.mark = localStorage.getItem("videoplayer.studyReminderSent.v1") === `${today}@00:00`;
    r.tabHidden = $("#study-goal-tab-progress").hidden;
    // The audio view without a file (focus needs it shown).
    $("#audio-stage").hidden = false;

    $("#audio-goal-button").click();
    r.panelShown = !$("#audio-goal-panel").hidden && $("#audio-goal-button").getAttribute("aria-selected");
    r.emptyStatus = [$("#study-goal-status").textContent, $("#study-goal-status").classList.contains("is-empty")];
    r.dayChart = [document.querySelectorAll("#study-goal-chart .study-goal-day").length,
                  $("#study-goal-chart").getAttribute("aria-label")];
    r.notifyEnabled = !$("#study-goal-notify").disabled && $("#study-goal-notify").checked;
    r.rules = document.querySelectorAll("#study-goal-rules-list li").length;

    const list = $("#study-goal-picker-list");
    $("#study-goal-picker-button").click();
    r.opened = [!list.hidden, $("#study-goal-picker-button").getAttribute("aria-expanded"),
                list.querySelectorAll("[role=option]").length, list.getAttribute("aria-activedescendant"),
                document.activeElement === list];
    const keyOnList = (k) => list.dispatchEvent(new KeyboardEvent("keydown", {key: k, bubbles: true, cancelable: true}));
    for (let i = 0; i < 6; i++) keyOnList("ArrowDown");
    keyOnList("PageDown");
    r.paged = list.getAttribute("aria-activedescendant");
    keyOnList("PageUp");
    r.active = list.getAttribute("aria-activedescendant");
    keyOnList("Enter");
    r.chosen = [list.hidden, document.activeElement === $("#study-goal-picker-button"),
                localStorage.getItem("videoplayer.studyGoalMinutes.v1"), $("#study-goal-picker-value").textContent,
                $("#study-goal-option-30").getAttribute("aria-selected")];
    r.progress = [$("#study-goal-status").textContent, $("#study-goal-status").classList.contains("is-achieved"),
                  $("#study-goal-tab-progress").hidden, $("#study-goal-tab-progress").textContent];

    $("#study-goal-picker-button").click();
    $("#study-goal-option-15").click();
    r.met = [$("#study-goal-status").textContent, $("#study-goal-status").classList.contains("is-achieved"),
             $("#study-goal-tab-progress").textContent, status(),
             localStorage.getItem("videoplayer.studyGoalNotified.v1") === `${today}:15`, list.hidden];
    // The same goal again: its message was already shown today.
    $("#status").textContent = "";
    $("#study-goal-picker-button").click();
    $("#study-goal-option-15").click();
    r.metAgain = status();

    document.querySelector('.study-goal-tab[data-period="week"]').click();
    const labels = () => [...document.querySelectorAll("#study-goal-chart .study-goal-label")].map((e) => e.textContent);
    r.week = [labels().length, labels().at(-1), localStorage.getItem("videoplayer.studyChartPeriod.v1"),
              document.querySelector('.study-goal-tab[data-period="week"]').getAttribute("aria-selected")];
    document.querySelector('.study-goal-tab[data-period="week"]').dispatchEvent(
        new KeyboardEvent("keydown", {key: "ArrowRight", bubbles: true, cancelable: true}));
    r.month = [labels().length, labels().at(-1), localStorage.getItem("videoplayer.studyChartPeriod.v1"),
               document.activeElement.dataset.period, $("#study-goal-chart").getAttribute("aria-label")];

    $("#study-goal-close").click();
    r.closed = [$("#audio-goal-panel").hidden, document.activeElement === $("#audio-goal-button")];
    return r;
  )",
                  {}, "ja", {"env", "MIRAVANE_TEST_NOTIFICATIONS=" + sink.string()});
  EXPECT_TRUE(r.value("reminder", false)) << r;
  EXPECT_TRUE(r.value("mark", false)) << r;
  EXPECT_TRUE(r.value("notified", false)) << r;
  EXPECT_TRUE(r.value("tabHidden", false)) << r;
  EXPECT_EQ(test::read_file(sink), json({{"title", "学習の時間です"},
                                         {"body", "00:00 になりました。学習を始めましょう。"}})
                                           .dump() +
                                       "\n");
  EXPECT_EQ(r["panelShown"], "true") << r;
  EXPECT_EQ(r["emptyStatus"],
            json({"毎日のノルマを決めると、ここに今日の進み具合が出ます。", true}))
      << r;
  EXPECT_EQ(r["dayChart"], json({14, "直近14日の学習時間"})) << r;
  EXPECT_TRUE(r.value("notifyEnabled", false)) << r;
  EXPECT_EQ(r.value("rules", 0), 6) << r;
  EXPECT_EQ(r["opened"], json({true, "true", 61, "study-goal-option-0", true})) << r;
  EXPECT_EQ(r["paged"], "study-goal-option-60") << r;
  EXPECT_EQ(r["active"], "study-goal-option-30") << r;
  EXPECT_EQ(r["chosen"], json({true, true, "30", "30分", "true"})) << r;
  EXPECT_EQ(r["progress"], json({"20分 / 30分", false, false, "20分 / 30分"})) << r;
  EXPECT_EQ(r["met"], json({"20分 / 15分 達成しました！", true, "20分 / 15分 達成",
                            "今日のノルマ（15分）を達成しました！", true, true}))
      << r;
  EXPECT_EQ(r["metAgain"], "") << r;
  EXPECT_EQ(r["week"], json({12, "今週", "week", "true"})) << r;
  EXPECT_EQ(r["month"], json({12, "今月", "month", "month", "直近12か月のうち0か月ノルマ達成"}))
      << r;
  EXPECT_EQ(r["closed"], json({true, true})) << r;
}

// Study time stored for today and an earlier day, with two files today (one a would-be formula),
// and the fixture playing so that it is counted too. Posting to Discord with no address opens the
// settings on Discord alone with the message; an address of the wrong form is refused by the
// back end's own message; the typed address is stored trimmed and the post reaches the loopback
// server. The calendar file goes to the opener, and the CSV is written through the save dialog's
// preset answer with the extension added, a byte order mark and CR LF line ends; Save on the
// suggested bare name writes it into Documents.
TEST_F(StudyRecordTest, ExportsTodayAndTheWholeLog) {
  seed({{"videoplayer.audioStudyTime.v1", R"({"TODAY": 3905, "2020-01-05": 2})"},
        {"videoplayer.audioStudyFiles.v1",
         R"({"TODAY": [{"path": null, "name": "=cmd.mp3", "folder": ""},
                       {"path": "/m/en/a,b.mp3", "name": "a,b.mp3", "folder": "en"}]})"}});
  test::HttpFixture server;
  server.serve("/api/webhooks/42/secret", test::FixtureResponse::with_status(204));
  const fs::path recorder =
      dir.write("opener.sh",
                "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened-arg\"\n"
                "cp \"$1\" \"$(dirname \"$0\")/opened.ics\"\n",
                true);
  const fs::path csv = dir / "study";
  const fs::path home = dir / "home";
  fs::create_directories(home / "Documents");
  const std::string lesson = audio();
  json r = launch(kStudyRecordPrelude + "const csvPath = " + json(csv.string()).dump() + ";\n" + R"(
    const r = {ok: true, today};
    r.audio = await until(() => !$("#audio-stage").hidden);
    r.counted = await until(() => (localStorage.getItem("videoplayer.audioStudyFiles.v1") ?? "").includes("lesson.mp3"));
    $("#video").pause();

    $("#audio-calendar-button").click();
    r.menuOpen = [!$("#audio-calendar-menu").hidden, $("#audio-calendar-button").getAttribute("aria-expanded")];
    const help = document.querySelector('[aria-controls="study-send-discord-help"]');
    help.click();
    r.help = [!$("#study-send-discord-help").hidden, help.getAttribute("aria-expanded"), !$("#audio-calendar-menu").hidden];

    $("#study-send-discord").click();
    r.menuClosed = [$("#audio-calendar-menu").hidden, $("#audio-calendar-button").getAttribute("aria-expanded")];
    r.settings = await until(() => !$("#settings-overlay").hidden && $("#integration-status").textContent !== "");
    const shown = (el) => el.getClientRects().length > 0;
    r.focused = [$("#settings-dialog").getAttribute("data-focus"), $("#settings-title").textContent,
                 $("#integration-status").textContent, $("#integration-status").classList.contains("is-error"),
                 status(), shown($("#integration-discord-url")), shown($("#integration-slack-url")),
                 shown($("#window-size-fieldset"))];
    const field = $("#integration-discord-url");
    field.value = "https://example.com/api/webhooks/42/secret";
    $("#integration-discord-test").click();
    r.tested = await until(() => $("#integration-status").classList.contains("is-error") &&
                                 $("#integration-status").textContent !== "確認しています…" &&
                                 !$("#integration-discord-test").disabled);
    r.testStatus = $("#integration-status").textContent;
    field.value = "  https://discord.com/api/webhooks/42/secret \n";
    field.dispatchEvent(new Event("input", {bubbles: true}));
    r.stored = JSON.parse(localStorage.getItem("videoplayer.integrations.v1"));
    $("#settings-focus-close").click();

    $("#study-send-discord").click();
    r.posted = await until(() => status() === "Discordに投稿しました");

    $("#audio-calendar-ics").click();
    r.ics = await until(() => status() === "カレンダー用ICSを開きました");

    await s.invoke("test.answer_save_dialog", {path: csvPath, filter: 0, overwrite: false});
    $("#study-export-excel").click();
    r.csv = await until(() => status() === "学習記録を保存しました。Excelで開けます");
    // Save on the suggested bare name: the file goes to Documents.
    $("#status").textContent = "";
    await s.invoke("test.answer_save_dialog", {suggested: true});
    $("#study-export-excel").click();
    r.suggestedCsv = await until(() => status() === "学習記録を保存しました。Excelで開けます");
    return r;
  )",
                  {lesson}, "ja",
                  {"env", "MIRAVANE_TEST_CONNECT_TO=127.0.0.1:" + std::to_string(server.port()),
                   "MIRAVANE_TEST_OPENER=" + recorder.string(), "HOME=" + home.string()});
  const std::string today = r.value("today", "");
  const std::string lesson_label = dir.path().filename().string() + "/lesson.mp3";
  EXPECT_TRUE(r.value("audio", false) && r.value("counted", false)) << r;
  EXPECT_EQ(r["menuOpen"], json({true, "true"})) << r;
  EXPECT_EQ(r["help"], json({true, "true", true})) << r;
  EXPECT_EQ(r["menuClosed"], json({true, "false"})) << r;
  EXPECT_TRUE(r.value("settings", false)) << r;
  EXPECT_EQ(r["focused"],
            json({"discord", "Discord の連携", "Discord の Webhook URL を入れてください", true,
                  "Discord の Webhook URL を入れてください", true, false, false}))
      << r;
  EXPECT_TRUE(r.value("tested", false)) << r;
  EXPECT_EQ(r["testStatus"],
            "Discord の Webhook URL（https://discord.com/api/webhooks/…）を入れてください")
      << r;
  EXPECT_EQ(r["stored"],
            json({{"discordUrl", "https://discord.com/api/webhooks/42/secret"}, {"slackUrl", ""}}))
      << r;

  EXPECT_TRUE(r.value("posted", false)) << r;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("host"), "discord.com");
  EXPECT_EQ(
      json::parse(requests[0].body),
      json({{"content",
             "【学習記録】リスニング（1h 5m）\n今日の累計学習時間: 1h 5m\n\n学習したファイル:\n"
             "- =cmd.mp3\n- en/a,b.mp3\n- " +
                 lesson_label}}));

  EXPECT_TRUE(r.value("ics", false)) << r;
  const std::string opened = test::read_file(dir / "opened-arg");
  EXPECT_TRUE(opened.ends_with("/music-study-" + today + ".ics")) << opened;
  const std::string ics = test::read_file(dir / "opened.ics");
  EXPECT_TRUE(ics.starts_with("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n")) << ics;
  EXPECT_NE(ics.find("\r\nSUMMARY:リスニング（1h 5m）\r\n"), std::string::npos) << ics;
  EXPECT_TRUE(ics.ends_with("\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")) << ics;

  EXPECT_TRUE(r.value("csv", false)) << r;
  const std::string written = test::read_file(dir / "study.csv");
  const std::string head =
      "\xEF\xBB\xBF日付,学習時間（分）,学習時間,ファイル数,学習したファイル\r\n2020-01-05,0,2s,0,"
      "\r\n" +
      today + ",65.";
  const std::string tail = ",1h 5m,3,\"'=cmd.mp3 / en/a,b.mp3 / " + lesson_label + "\"\r\n";
  EXPECT_TRUE(written.starts_with(head)) << written;
  EXPECT_TRUE(written.ends_with(tail)) << written;
  EXPECT_EQ(written.size(), head.size() + 1 + tail.size()) << written;
  EXPECT_TRUE(r.value("suggestedCsv", false)) << r;
  EXPECT_EQ(test::read_file(home / "Documents" / ("study-log-" + today + ".csv")), written);
}

}  // namespace
