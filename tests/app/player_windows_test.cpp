/*
 * Checks how a new player window is placed, opened and handed its path, with a FakeWindowApp that
 * records requests in place of real windows. An anchor is chosen from the focused or main window,
 * turned into a position and passed on in a WindowSpec. The path meanwhile waits in
 * PendingWindowOpenPaths under the new window's label until that label takes it. Labels end in a
 * number from one counter for the whole process, so the tests compare numbers with each other
 * instead of expecting fixed ones.
 */
#include "app/player_windows.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/open_paths.h"
#include "core/messages.h"
#include "support/fake_window_app.h"
#include "support/test_support.h"

namespace mv {
namespace {

using test::FakeWindowApp;
using test::TempDir;
using test::WindowHarness;
using Position = std::optional<std::pair<double, double>>;

TEST(PlayerWindowPosition, FortyEightLogicalPixelsFromTheAnchor) {
  // Adding 48 to this x does not fit in 32 bits, so the sum has to stop at the maximum instead of
  // wrapping to a negative position.
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  const std::pair<std::optional<PlacementAnchor>, Position> cases[] = {
      {PlacementAnchor{100, 80, 2}, std::pair{98.0, 88.0}},  // d = 96: 196/2, 176/2
      {PlacementAnchor{100, 80, 1}, std::pair{148.0, 128.0}},
      {PlacementAnchor{-300, 0, 1.5}, std::pair{-152.0, 48.0}},      // d = 72
      {PlacementAnchor{0, 0, 1.25}, std::pair{48.0, 48.0}},          // d = 60
      {PlacementAnchor{kMax, 0, 1}, std::pair{double(kMax), 48.0}},  // saturates
      {PlacementAnchor{0, 0, 0}, std::nullopt},
      {std::nullopt, std::nullopt},  // centred
  };
  for (const auto& [anchor, expected] : cases) {
    // The doubles are compared exactly, which works because each expected quotient is a whole
    // number.
    EXPECT_EQ(player_window_position(anchor), expected)
        << (anchor ? std::to_string(anchor->x) + "," + std::to_string(anchor->scale) : "none");
  }
}

TEST(PlacementAnchor, FocusedWindowThenMainThenNone) {
  FakeWindowApp app;
  EXPECT_FALSE(choose_placement_anchor(app).has_value());

  // This window is never given the focus, so the anchor it yields comes from the fallback to
  // "main".
  app.add_window("main", {std::pair{100.0, 80.0}, 2.0});
  auto anchor = choose_placement_anchor(app);
  ASSERT_TRUE(anchor);
  EXPECT_EQ(std::tie(anchor->x, anchor->y, anchor->scale), std::make_tuple(100, 80, 2.0));

  app.add_window("player-3", {std::pair{500.0, 400.0}, 1.0});
  app.set_focused("player-3");
  anchor = choose_placement_anchor(app);
  ASSERT_TRUE(anchor);
  EXPECT_EQ(std::tie(anchor->x, anchor->y), std::make_tuple(500, 400));

  // An anchor whose scale cannot be read centres the window.
  app.add_window("player-4", {std::pair{1.0, 1.0}, std::nullopt});
  // "main" still has a readable position and scale here, so the empty result shows that an
  // unreadable focused window does not fall back to it.
  app.set_focused("player-4");
  EXPECT_FALSE(choose_placement_anchor(app).has_value());
}

// The counter is process-wide, so the tests read labels relative to the last one opened.
std::uint64_t label_number(const std::string& label) {
  // "player-12" gives 12. A label with no digits after the prefix makes stoull throw, which fails
  // the calling test.
  return std::stoull(label.substr(std::string("player-").size()));
}

TEST(OpenInNewWindow, OpensAPlayerWindowPlacedAndStyled) {
  TempDir dir;
  // The upper-case extension checks that the format test ignores case.
  auto clip = dir.write("clip.MKV", "x");
  FakeWindowApp app;
  app.add_window("main", {std::pair{100.0, 80.0}, 2.0});
  app.set_focused("main");
  PendingWindowOpenPaths pending;
  ASSERT_TRUE(open_in_new_window(app, pending, clip.string()).ok());

  ASSERT_EQ(app.opened().size(), 1u);
  const WindowSpec spec = app.opened()[0];
  // Searching backwards from index 0 can match only at index 0, so this is a prefix test.
  EXPECT_EQ(spec.label.rfind("player-", 0), 0u);
  EXPECT_EQ(spec.page, "index.html");
  EXPECT_EQ(spec.title, "Miravane");
  EXPECT_EQ(std::tie(spec.width, spec.height, spec.min_width, spec.min_height),
            std::make_tuple(1280.0, 860.0, 760.0, 480.0));
  EXPECT_EQ(spec.position, (Position{std::pair{98.0, 88.0}}));
  // The whole log is compared, which also fixes the order: the window is opened before its
  // appearance is requested.
  EXPECT_EQ(app.log(), (std::vector<std::string>{"open " + spec.label,
                                                 "appearance " + spec.label + " dark opaque"}));
  // The page of the new window takes its path once; other windows get nothing.
  EXPECT_EQ(take_window_open_path(pending, "main"), std::nullopt);
  EXPECT_EQ(take_window_open_path(pending, spec.label), clip.string());
  EXPECT_EQ(take_window_open_path(pending, spec.label), std::nullopt);

  // Without a path, and with no window to place it against, it opens centred.
  FakeWindowApp bare;
  ASSERT_TRUE(open_in_new_window(bare, pending, std::nullopt).ok());
  ASSERT_EQ(bare.opened().size(), 1u);
  // A second app object does not restart the numbering, so the next label follows directly on the
  // first.
  EXPECT_EQ(label_number(bare.opened()[0].label), label_number(spec.label) + 1);
  EXPECT_EQ(bare.opened()[0].position, std::nullopt);
  EXPECT_EQ(take_window_open_path(pending, bare.opened()[0].label), std::nullopt);
}

TEST(OpenInNewWindow, RefusedPathsUseUpTheirNumber) {
  TempDir dir;
  auto notes = dir.write("notes.txt", "x");
  // A folder with a playable extension: the name alone must not be enough for a path to be
  // accepted.
  std::filesystem::create_directory(dir / "folder.mp4");
  auto clip = dir.write("clip.mp4", "x");
  FakeWindowApp app;
  PendingWindowOpenPaths pending;
  const std::string refused =
      localized({"This format can't be opened. Choose a video, audio, or image file.",
                 "この形式は開けません。動画・音声・画像ファイルを指定してください。"});

  ASSERT_TRUE(open_in_new_window(app, pending, std::nullopt).ok());
  const auto first = label_number(app.opened().back().label);
  for (const auto& bad : {notes, dir / "folder.mp4", dir / "missing.mp4"}) {
    auto r = open_in_new_window(app, pending, bad.string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), refused);
  }
  EXPECT_EQ(app.opened().size(), 1u);
  ASSERT_TRUE(open_in_new_window(app, pending, clip.string()).ok());
  // The three refusals take first + 1 to first + 3, so the accepted clip gets first + 4.
  EXPECT_EQ(label_number(app.opened().back().label), first + 4);
  // Only the clip left an entry; neither the refusals nor the window opened without a path added
  // one.
  EXPECT_EQ(pending.paths.with([](auto& map) { return map.size(); }), 1u);
}

TEST(OpenInNewWindow, AFailedCreationAnswersTheCauseAndKeepsTheEntry) {
  TempDir dir;
  auto clip = dir.write("clip.mp4", "x");
  FakeWindowApp app;
  app.fail_open_with("display gone");
  PendingWindowOpenPaths pending;
  auto r = open_in_new_window(app, pending, clip.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), localized({"Couldn't open a new window: {}", "別窓を開けませんでした: {}"},
                                 "display gone"));
  // The fake records the attempt even when it fails, which is how the label of a window that never
  // appeared can be read.
  const std::string label = app.opened().back().label;
  EXPECT_EQ(app.log(), std::vector<std::string>{"open " + label});  // no appearance request
  EXPECT_EQ(take_window_open_path(pending, label), clip.string());

  // A broken map drops the path but still opens the window.
  app.fail_open_with(std::nullopt);
  pending.paths.mark_broken();
  EXPECT_TRUE(open_in_new_window(app, pending, clip.string()).ok());
}

TEST(OpenInNewWindow, ThroughTheDispatcher) {
  WindowHarness h;
  // A missing key and an explicit null both mean "no path", and each opens a window.
  EXPECT_EQ(test::Harness::json_of(h.invoke("open_in_new_window", json::object())), nullptr);
  EXPECT_EQ(test::Harness::json_of(h.invoke("open_in_new_window", {{"path", nullptr}})), nullptr);
  auto bad = h.invoke("open_in_new_window", {{"path", 5}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("invalid args `path` for command `open_in_new_window`", 0), 0u)
      << bad.error();
  // The two valid calls account for both windows; the call with the wrong type was answered before
  // one was opened.
  EXPECT_EQ(h.app.opened().size(), 2u);
}

}  // namespace
}  // namespace mv
