/*
 * Checks how a requested window size and corner are fitted into a monitor's work area. Each case
 * gives an area and a request, and compares width, height and corner with the expected place. Size
 * is limited first, and the corner is then moved so that the resulting window stays inside where
 * it can.
 */
#include "shell/work_area.h"

#include <gtest/gtest.h>

namespace {

using mv::shell::Area;
using mv::shell::fit_in_work_area;
using mv::shell::WindowPlace;
using Corner = std::optional<std::pair<double, double>>;

struct PlaceCase {
  const char* name;
  Area area;
  WindowPlace asked;
  WindowPlace fitted;
};

TEST(FitInWorkArea, KeepsNewWindowsInsideTheMonitorsWorkArea) {
  // A 1400 x 948 screen with a 28 px panel on top: the work area starts at y 28.
  const Area screen{0, 28, 1400, 920};
  // The corner limit is the area's far edge less the window's size: 28 + 920 - 860 gives y 88, and
  // 1400 - 1280 gives x 120. On the second monitor the same sum is 1400 + 1920 - 1280 = 2040 and
  // 1080 - 860 = 220. A missing corner stays missing, even when the size shrinks.
  const std::vector<PlaceCase> cases = {
      {"fits: unchanged", screen, {1280, 860, Corner{{60, 40}}}, {1280, 860, Corner{{60, 40}}}},
      {"player below main runs past the bottom: moved up",
       screen,
       {1280, 860, Corner{{92, 92}}},
       {1280, 860, Corner{{92, 88}}}},
      {"past the right edge: moved left",
       screen,
       {1280, 860, Corner{{300, 40}}},
       {1280, 860, Corner{{120, 40}}}},
      {"above the panel: moved down",
       screen,
       {1000, 600, Corner{{10, 0}}},
       {1000, 600, Corner{{10, 28}}}},
      {"wider than the area: shrunk to it, centred by the system",
       screen,
       {1500, 860, Corner{}},
       {1400, 860, Corner{}}},
      {"taller and off the bottom: shrunk and put at the top",
       screen,
       {1280, 1000, Corner{{0, 500}}},
       {1280, 920, Corner{{0, 28}}}},
      {"a second monitor to the right",
       Area{1400, 0, 1920, 1080},
       {1280, 860, Corner{{2100, 300}}},
       {1280, 860, Corner{{2040, 220}}}},
      {"unknown work area: as asked",
       Area{0, 0, 0, 0},
       {1500, 900, Corner{{-50, 2000}}},
       {1500, 900, Corner{{-50, 2000}}}},
  };
  for (const auto& c : cases) {
    const WindowPlace got = fit_in_work_area(c.area, c.asked, 900, 520);
    EXPECT_EQ(got.width, c.fitted.width) << c.name;
    EXPECT_EQ(got.height, c.fitted.height) << c.name;
    EXPECT_EQ(got.position, c.fitted.position) << c.name;
  }
}

// The minimum size wins over the work area: the window keeps its smallest usable size and shows
// its top-left part.
TEST(FitInWorkArea, NeverShrinksBelowTheMinimum) {
  // The area is smaller than the 900 x 520 minimum, so the far-edge limit would be 800 - 900 =
  // -100; the area's own origin takes precedence and the corner lands on 0, 0.
  const WindowPlace got =
      fit_in_work_area({0, 0, 800, 480}, {1400, 860, Corner{{100, 100}}}, 900, 520);
  EXPECT_EQ(got.width, 900);
  EXPECT_EQ(got.height, 520);
  EXPECT_EQ(got.position, (Corner{{0, 0}}));
}

}  // namespace
