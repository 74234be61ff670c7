/*
 * Pins down how the live translation window and its subtitle window are described, placed, opened
 * and torn down. The placement and spec tests call pure functions and compare plain values, while
 * the others send commands through a WindowHarness, whose fake app records opens, forwards and
 * closes. The teardown tests first fill the harness's live translation state with a stop flag and
 * real child processes, then close a window and look at what survived. That order matters, because
 * the close acts on whatever the state holds at that moment.
 */
#include "live_translate/live_windows.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>

#include "core/messages.h"
#include "support/fake_window_app.h"

namespace mv {
namespace {

using test::WindowHarness;
using Position = std::optional<std::pair<double, double>>;

// The monitor's size is divided by its scale before the 960 by 180 window is placed. For 2880x1800
// at scale 2 the logical size is 1440x900, so x = (1440 - 960) / 2 = 240 and y = 900 - 180 - 96 =
// 624. The monitor's origin is then added: -1280 + 160 = -1120 in the fourth row. A zero scale or
// no monitor gives no position.
TEST(SubtitleWindowPosition, CentredNinetySixAboveTheMonitorBottom) {
  const std::pair<std::optional<MonitorInfo>, Position> cases[] = {
      {MonitorInfo{0, 0, 1920, 1080, 1}, std::pair{480.0, 804.0}},
      {MonitorInfo{0, 0, 2880, 1800, 2}, std::pair{240.0, 624.0}},
      {MonitorInfo{1920, 0, 1920, 1080, 1}, std::pair{2400.0, 804.0}},  // a second monitor
      {MonitorInfo{-1280, 200, 1280, 1024, 1}, std::pair{-1120.0, 948.0}},
      {MonitorInfo{0, 0, 1920, 1080, 0}, std::nullopt},  // no usable scale
      {std::nullopt, std::nullopt},
  };
  for (const auto& [monitor, expected] : cases) {
    EXPECT_EQ(subtitle_window_position(monitor), expected)
        << (monitor ? std::to_string(monitor->x) + "/" + std::to_string(monitor->scale) : "none");
  }
}

TEST(LiveWindowSpecs, SizesFlagsAndTitlesInBothLanguages) {
  struct Case {
    WindowSpec spec;
    const char* label;
    const char* page;
    const char* title;
    double width, height, min_width, min_height;
    bool shadow, on_top;
  } cases[] = {
      {live_translate_window_spec(true), "live-translate", "live-translate.html",
       "Live stream translation", 500, 680, 360, 260, true, false},
      {live_translate_window_spec(false), "live-translate", "live-translate.html",
       "ライブ配信同時翻訳", 500, 680, 360, 260, true, false},
      {live_subtitle_window_spec(true, std::nullopt), "live-subtitle", "live-subtitle.html",
       "Subtitle window", 960, 180, 320, 90, false, true},
      {live_subtitle_window_spec(false, std::nullopt), "live-subtitle", "live-subtitle.html",
       "字幕ウィンドウ", 960, 180, 320, 90, false, true},
  };
  for (const auto& c : cases) {
    // The title is the one field that differs between the two languages of a window, so it
    // identifies the failing row.
    SCOPED_TRACE(c.title);
    EXPECT_EQ(c.spec.label, c.label);
    EXPECT_EQ(c.spec.page, c.page);
    EXPECT_EQ(c.spec.title, c.title);
    EXPECT_EQ(std::make_pair(c.spec.width, c.spec.height), std::make_pair(c.width, c.height));
    EXPECT_EQ(std::make_pair(c.spec.min_width, c.spec.min_height),
              std::make_pair(c.min_width, c.min_height));
    EXPECT_TRUE(c.spec.transparent);
    EXPECT_EQ(c.spec.shadow, c.shadow);
    EXPECT_EQ(c.spec.always_on_top, c.on_top);
    EXPECT_FALSE(c.spec.position.has_value());  // no monitor: the window system places it
  }
}

// The second call of each command must succeed without building another window: the log shows one
// open followed by one forward per label.
TEST(LiveWindowCommands, OpenOnceThenOnlyBringForward) {
  WindowHarness h;
  // Set before the commands run, since the subtitle window's expected position is worked out from
  // this monitor.
  h.app.set_primary_monitor(MonitorInfo{0, 0, 2880, 1800, 2});
  for (const char* command : {"open_live_translate_window", "open_live_subtitle_window"}) {
    auto first = h.invoke(command, json::object());
    ASSERT_TRUE(first.ok()) << first.error();
    auto second = h.invoke(command, json::object());
    ASSERT_TRUE(second.ok()) << second.error();
  }
  EXPECT_EQ(h.app.log(), (std::vector<std::string>{"open live-translate", "forward live-translate",
                                                   "open live-subtitle", "forward live-subtitle"}));
  auto opened = h.app.opened();
  ASSERT_EQ(opened.size(), 2u);
  // The commands take no language argument, so the expected titles follow the language the process
  // itself reports.
  const bool english = english_ui();
  EXPECT_EQ(opened[0].title, live_translate_window_spec(english).title);
  // The main window carries a destroy handler, which is what lets its closing end the live
  // session.
  EXPECT_TRUE(opened[0].on_destroyed != nullptr);
  EXPECT_FALSE(opened[0].position.has_value());
  EXPECT_EQ(opened[1].title, live_subtitle_window_spec(english, std::nullopt).title);
  EXPECT_EQ(opened[1].position, (Position{std::pair{240.0, 624.0}}));
  EXPECT_TRUE(opened[1].always_on_top);
  EXPECT_TRUE(opened[1].on_destroyed == nullptr);  // closing it alone stops nothing
}

// The same text is expected from both commands, even where it names the other window, which shows
// that it is passed on unchanged and not composed per window.
TEST(LiveWindowCommands, ABuildFailureAnswersTheShellsOwnText) {
  WindowHarness h;
  const std::string shell_text = "a window labelled live-subtitle already exists";
  h.app.fail_open_with(shell_text);
  for (const char* command : {"open_live_translate_window", "open_live_subtitle_window"}) {
    auto answer = h.invoke(command, json::object());
    ASSERT_FALSE(answer.ok()) << command;
    EXPECT_EQ(answer.error(), shell_text);
  }
  // With the failure lifted, the check confirms that the failed open left no window registered.
  h.app.fail_open_with(std::nullopt);
  EXPECT_FALSE(h.app.window_exists("live-translate"));
}

// True while the pid runs or waits to be reaped.
bool alive(pid_t pid) {
  // Signal 0 delivers nothing and only tests that the process exists. A killed but unreaped child
  // still counts, so a false result for a child means it was also waited for.
  return ::kill(pid, 0) == 0;
}

// Parks a long-running process in an engine slot and returns its pid. The pid is read before the
// move, as the slot owns the handle afterwards. Sleeping 600 seconds far outlasts a test, so a
// vanished process was stopped and did not simply finish.
pid_t hold_child(Guarded<std::optional<platform::ChildProcess>>& slot) {
  auto child = platform::ChildProcess::spawn({.argv = {"sleep", "600"}});
  EXPECT_TRUE(child.ok());
  const pid_t pid = child->pid();
  slot.with([&](std::optional<platform::ChildProcess>& held) { held = std::move(*child); });
  return pid;
}

TEST(LiveTranslateWindowDestroyed, ClosesTheSubtitleWindowAndStopsLiveTranslation) {
  // The rows vary the two things that change the outcome: whether there is a subtitle window to
  // close, and whether a batch job still needs the translation engine.
  struct Case {
    bool subtitle_open;
    bool batch_running;
  } cases[] = {{true, false}, {true, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("subtitle ") + (c.subtitle_open ? "open" : "closed") + ", batch " +
                 (c.batch_running ? "running" : "none"));
    WindowHarness h;
    LiveTranslateState& live = h.states.live_translate;
    ASSERT_TRUE(h.invoke("open_live_translate_window", json::object()).ok());
    if (c.subtitle_open) ASSERT_TRUE(h.invoke("open_live_subtitle_window", json::object()).ok());
    // The test keeps its own reference, so the flag can still be read whatever happens to the
    // slot.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    live.session_stop.with([&](std::optional<SharedFlag>& f) { f = stop; });
    // A cancel flag present in this slot is what marks a batch job as running.
    if (c.batch_running) {
      live.translate_job_cancel.with(
          [](std::optional<SharedFlag>& f) { f = std::make_shared<std::atomic<bool>>(false); });
    }
    const pid_t translation = hold_child(live.translation_engine);
    const pid_t speech = hold_child(live.speech_engine);

    h.app.close_window("live-translate");  // the system or the page's close button

    EXPECT_FALSE(h.app.window_exists("live-translate"));
    EXPECT_FALSE(h.app.window_exists("live-subtitle"));
    auto log = h.app.log();
    // Exactly one close is expected for an open subtitle window, and none is logged when it was
    // never opened.
    EXPECT_EQ(std::count(log.begin(), log.end(), "close live-subtitle"), c.subtitle_open ? 1 : 0);
    EXPECT_TRUE(stop->load());
    EXPECT_FALSE(alive(speech));
    // The speech engine ends in every case, but the translation engine stays alive when a batch is
    // running.
    EXPECT_EQ(alive(translation), c.batch_running);
    // The surviving engine is ended here so that the sleep does not linger.
    if (c.batch_running) ::kill(translation, SIGKILL);
  }
}

// The reverse direction: the subtitle window is only a view, so the main window, the session flag
// and the speech engine all outlast it.
TEST(LiveTranslateWindowDestroyed, ClosingOnlyTheSubtitleWindowStopsNothing) {
  WindowHarness h;
  ASSERT_TRUE(h.invoke("open_live_translate_window", json::object()).ok());
  ASSERT_TRUE(h.invoke("open_live_subtitle_window", json::object()).ok());
  auto stop = std::make_shared<std::atomic<bool>>(false);
  h.states.live_translate.session_stop.with([&](std::optional<SharedFlag>& f) { f = stop; });
  const pid_t speech = hold_child(h.states.live_translate.speech_engine);

  h.app.close_window("live-subtitle");

  EXPECT_TRUE(h.app.window_exists("live-translate"));
  EXPECT_FALSE(stop->load());
  EXPECT_TRUE(alive(speech));
}

}  // namespace
}  // namespace mv
