/*
 * Opens further player windows, each under a fresh numbered label. A request passes the media
 * check, leaves its path in the pending map under that label, and only then opens the window,
 * shifted from the focused or main one. The command registered at the end feeds page requests into
 * the same path.
 */
#include "app/player_windows.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "app/window_appearance.h"
#include "core/identity.h"
#include "core/messages.h"
#include "file_browser/media_kinds.h"

namespace mv {

namespace {

// The player window counter: labels are never reused, also after a failed call.
std::atomic<std::uint64_t> g_player_window_counter{1};

std::int32_t saturate_i32(double v) {
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  // Tested before the clamp, which would let NaN through to an undefined cast.
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::trunc(v), lo, hi));
}

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  // A double holds the sum of two 32-bit integers exactly, so only the final clamp can change it.
  return saturate_i32(static_cast<double>(a) + static_cast<double>(b));
}

constexpr Msg kNotMediaMsg = {"This format can't be opened. Choose a video, audio, or image file.",
                              "この形式は開けません。動画・音声・画像ファイルを指定してください。"};
constexpr Msg kOpenFailedMsg = {"Couldn't open a new window: {}", "別窓を開けませんでした: {}"};

}  // namespace

std::optional<std::pair<double, double>> player_window_position(
    const std::optional<PlacementAnchor>& anchor) {
  // Written as !(scale > 0) so that NaN is refused along with zero and negatives.
  if (!anchor || !(anchor->scale > 0) || !std::isfinite(anchor->scale)) return std::nullopt;
  const double s = anchor->scale;
  const std::int32_t d = saturate_i32(48.0 * s);
  // With the anchor at (300, 150) and scale 1.5, d is 72 and the result (248, 148).
  return std::pair{saturating_add(anchor->x, d) / s, saturating_add(anchor->y, d) / s};
}

std::optional<PlacementAnchor> choose_placement_anchor(App& app) {
  std::optional<std::string> label = app.focused_window_label();
  // The fallback covers only a missing focus; a focused window with unreadable geometry gives no
  // anchor.
  if (!label && app.window_exists("main")) label = "main";
  if (!label) return std::nullopt;
  auto position = app.window_outer_position(*label);
  auto scale = app.window_scale_factor(*label);
  if (!position || !scale) return std::nullopt;
  return PlacementAnchor{saturate_i32(std::round(position->first)),
                         saturate_i32(std::round(position->second)), *scale};
}

std::uint64_t next_player_window_number() {
  return g_player_window_counter.fetch_add(1);
}

Status open_in_new_window(App& app, PendingWindowOpenPaths& pending,
                          const std::optional<std::string>& path) {
  // Taken before the media check, so a refused path uses up a number too.
  const std::string label = "player-" + std::to_string(next_player_window_number());
  if (path) {
    if (!is_media_file(*path)) return err(localized(kNotMediaMsg));
    // A broken lock drops the path; the window still opens.
    pending.paths.with([&](std::map<std::string, std::string>& map) { map[label] = *path; });
  }
  WindowSpec spec{
      .label = label,
      .page = "index.html",
      .title = config::kProductName,
      .width = 1280,
      .height = 860,
      .min_width = 760,
      .min_height = 480,
      .position = player_window_position(choose_placement_anchor(app)),
  };
  auto opened = app.open_window(spec);
  if (!opened) return err(localized(kOpenFailedMsg, opened.error()));
  // Done only after a successful open, since the label names no window before that.
  apply_window_appearance(app, label, "dark", false);
  return ok_status();
}

void register_player_window_commands(CommandTable& table) {
  table.add("open_in_new_window", [](Call& call) -> Result<Answer> {
    auto opened = open_in_new_window(call.app(), call.states().pending_window_open_paths,
                                     call.args.opt_text("path"));
    if (!opened) return std::move(opened).take_error();
    return null_answer();
  });
  // Has to follow add, because refuse_nul_paths throws for a name not yet in the table.
  table.refuse_nul_paths("open_in_new_window", {{"path", kNotMediaMsg}});
}

}  // namespace mv
