/*
 * Checks the background colour picked for a theme and the command that applies a theme to the
 * window calling it. The command tests read the fake app's log, so they see what was requested of
 * the window, not what was drawn.
 */
#include "app/window_appearance.h"

#include <gtest/gtest.h>

#include "support/fake_window_app.h"
#include "support/test_support.h"

namespace mv {
namespace {

TEST(WindowBackground, ThemeAndGlassChooseTheColour) {
  struct Case {
    const char* theme;
    bool glass;
    Rgba colour;
  };
  // Glass gives full transparency whatever the theme. Without it only the exact text "light" gives
  // white; "Light" and the empty string fall back to black.
  const Case cases[] = {
      {"light", false, {255, 255, 255, 255}}, {"Light", false, {0, 0, 0, 255}},
      {"dark", false, {0, 0, 0, 255}},        {"", false, {0, 0, 0, 255}},
      {"light", true, {0, 0, 0, 0}},          {"dark", true, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_background(c.theme, c.glass), c.colour) << c.theme << " " << c.glass;
  }
}

TEST(SyncTitlebarColor, AppliesToTheCallingWindowWithGlassOff) {
  test::WindowHarness h;
  // The last argument names the calling window. Glass is sent as true here, yet the log must still
  // say opaque.
  EXPECT_EQ(test::Harness::json_of(h.invoke("sync_titlebar_color_command",
                                            {{"theme", "light"}, {"glass", true}}, "player-2")),
            nullptr);
  EXPECT_EQ(test::Harness::json_of(h.invoke("sync_titlebar_color_command",
                                            {{"theme", "dark"}, {"glass", false}}, "main")),
            nullptr);
  EXPECT_EQ(h.app.log(), (std::vector<std::string>{"appearance player-2 light opaque",
                                                   "appearance main dark opaque"}));
}

TEST(SyncTitlebarColor, ArgumentErrorsAreAnsweredBeforeAnythingIsApplied) {
  auto run =
      test::run_invoke_tool({"sync_titlebar_color_command", R"({"theme":"light","glass":"true"})"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines(),
            std::vector<std::string>{
                "ERR invalid args `glass` for command `sync_titlebar_color_command`: invalid "
                "type: string \"true\", expected a boolean"});
  test::WindowHarness h;
  // The theme is missing, so nothing may reach the window.
  EXPECT_FALSE(h.invoke("sync_titlebar_color_command", {{"glass", true}}).ok());
  EXPECT_TRUE(h.app.log().empty());
}

}  // namespace
}  // namespace mv
