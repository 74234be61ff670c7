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

const std::string kPrelude = std::string(test::kLaunchBasics) + R"(
  const pad = (n) => String(n).padStart(2, "0");
  const today = (() => { const d = new Date(); return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`; })();
  await until(() => document.documentElement.hasAttribute("data-started"));
)";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class StudyRecordTest : public test::MainWindowLaunch {
 protected:
  // Stores the values (JSON object of key to text; "TODAY" in a text becomes today's day key)
  // in a first launch, so the next start reads them.
  void seed(const json& items) {
    launch(kPrelude + "const items = " + items.dump() + R"(;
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
// start the reminder shows in the status line and reaches the notification file once. Then the
// goal is picked with the keyboard (30 min: not met with 20 min studied) and with the pointer
// (15 min: met, with its message once), and the chart switches periods by click and arrow key.
TEST_F(StudyRecordTest, ReminderGoalPickerProgressAndChartPeriods) {
  seed({{"videoplayer.audioStudyTime.v1", R"({"TODAY": 1205, "2020-01-01": 50})"},
        {"videoplayer.studyGoalTime.v1", "00:00"},
        {"videoplayer.studyGoalNotify.v1", "1"},
        {"videoplayer.studyLastCountedAt.v1", "0"}});
  const fs::path sink = dir / "notifications.jsonl";
  json r = launch(kPrelude + R"(
    const r = {ok: true};
    r.audio = await until(() => !$("#audio-stage").hidden);
    const body = "00:00 になりました。学習を始めましょう。";
    r.reminder = await until(() => status() === body);
    r.mark = localStorage.getItem("videoplayer.studyReminderSent.v1") === `${today}@00:00`;
    r.tabHidden = $("#study-goal-tab-progress").hidden;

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
                  {audio()}, "ja", {"env", "MIRAVANE_TEST_NOTIFICATIONS=" + sink.string()});
  EXPECT_TRUE(r.value("audio", false)) << r;
  EXPECT_TRUE(r.value("reminder", false)) << r;
  EXPECT_TRUE(r.value("mark", false)) << r;
  EXPECT_TRUE(r.value("tabHidden", false)) << r;
  EXPECT_EQ(read_file(sink),
            json({{"title", "学習の時間です"}, {"body", "00:00 になりました。学習を始めましょう。"}}).dump() +
                "\n");
  EXPECT_EQ(r["panelShown"], "true") << r;
  EXPECT_EQ(r["emptyStatus"], json({"毎日のノルマを決めると、ここに今日の進み具合が出ます。", true})) << r;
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
  EXPECT_EQ(r["month"], json({12, "今月", "month", "month", "直近12か月のうち0か月ノルマ達成"})) << r;
  EXPECT_EQ(r["closed"], json({true, true})) << r;
}

}  // namespace
