/*
 * Builds the settings of the two live windows and opens them on demand. Each open call first tries
 * to bring the window with its label forward and builds one only when there is none, so repeating
 * a command adds no second window. The live-translate window carries a destroyed handler that
 * takes the subtitle window down with it and stops translation. The commands hand a failed open
 * back as their own error.
 */
#include "live_translate/live_windows.h"

#include <cmath>

#include "core/messages.h"
#include "live_translate/engine_slots.h"

namespace mv {

namespace {

constexpr Msg kLiveTranslateTitle = {"Live stream translation", "ライブ配信同時翻訳"};
constexpr Msg kSubtitleTitle = {"Subtitle window", "字幕ウィンドウ"};

constexpr double kSubtitleWidth = 960, kSubtitleHeight = 180, kSubtitleBottomGap = 96;

}  // namespace

std::optional<std::pair<double, double>> subtitle_window_position(
    const std::optional<MonitorInfo>& monitor) {
  if (!monitor) return std::nullopt;
  const MonitorInfo& m = *monitor;
  // Written as !(scale > 0) so that NaN is refused along with zero and negative scales, before
  // anything is divided by it.
  if (!(m.scale > 0) || !std::isfinite(m.scale) || !std::isfinite(m.x) || !std::isfinite(m.y) ||
      !std::isfinite(m.width) || !std::isfinite(m.height)) {
    return std::nullopt;
  }
  const double s = m.scale;
  // Dividing by the scale turns the monitor's values into logical pixels, the unit of the window
  // sizes. A 2880 x 1620 monitor at 0,0 with scale 1.5 is 1920 x 1080 logical, giving x = (1920 -
  // 960) / 2 = 480 and y = 1080 - 180 - 96 = 804.
  return std::pair{m.x / s + (m.width / s - kSubtitleWidth) / 2,
                   m.y / s + m.height / s - kSubtitleHeight - kSubtitleBottomGap};
}

bool focus_existing_window(App& app, const std::string& label) {
  if (!app.window_exists(label)) return false;
  app.show_and_focus_window(label);
  return true;
}

WindowSpec build_app_window(const std::string& label, const std::string& page,
                            const std::string& title) {
  WindowSpec spec;
  spec.label = label;
  spec.page = page;
  spec.title = title;
  spec.transparent = true;
  spec.shadow = true;
  return spec;
}

WindowSpec live_translate_window_spec(bool english) {
  WindowSpec spec = build_app_window(kLiveTranslateLabel, "live-translate.html",
                                     format_message(english, kLiveTranslateTitle));
  spec.width = 500, spec.height = 680;
  spec.min_width = 360, spec.min_height = 260;
  spec.shadow = true;
  return spec;
}

WindowSpec live_subtitle_window_spec(bool english, const std::optional<MonitorInfo>& monitor) {
  WindowSpec spec = build_app_window(kLiveSubtitleLabel, "live-subtitle.html",
                                     format_message(english, kSubtitleTitle));
  spec.width = kSubtitleWidth, spec.height = kSubtitleHeight;
  spec.min_width = 320, spec.min_height = 90;
  // Overrides the shadow that build_app_window switches on.
  spec.shadow = false;
  spec.always_on_top = true;
  spec.position = subtitle_window_position(monitor);
  return spec;
}

void on_live_translate_window_event(App& app, LiveTranslateState& state) {
  if (app.window_exists(kLiveSubtitleLabel)) app.close_window(kLiveSubtitleLabel);
  stop_live_translation(state, LiveStopReason::WindowClosed);
}

Status open_live_translate_window(App& app, LiveTranslateState& state) {
  if (focus_existing_window(app, kLiveTranslateLabel)) return ok_status();
  WindowSpec spec = live_translate_window_spec(english_ui());
  // The handler holds references until the window is destroyed, so app and state must outlive it.
  spec.on_destroyed = [&app, &state] { on_live_translate_window_event(app, state); };
  return app.open_window(spec);
}

Status open_live_subtitle_window(App& app) {
  if (focus_existing_window(app, kLiveSubtitleLabel)) return ok_status();
  return app.open_window(live_subtitle_window_spec(english_ui(), app.primary_monitor()));
}

void register_live_window_commands(CommandTable& table) {
  table.add("open_live_translate_window", [](Call& call) -> Result<Answer> {
    auto opened = open_live_translate_window(call.app(), call.states().live_translate);
    if (!opened) return std::move(opened).take_error();
    return null_answer();
  });
  table.add("open_live_subtitle_window", [](Call& call) -> Result<Answer> {
    auto opened = open_live_subtitle_window(call.app());
    if (!opened) return std::move(opened).take_error();
    return null_answer();
  });
}

}  // namespace mv
