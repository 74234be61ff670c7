// The two windows of live translation: the live-translate window and the floating subtitle
// window. Each exists at most once; closing the live-translate window ends live translation.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/app.h"
#include "core/dispatcher.h"
#include "platform/managed_states.h"

namespace mv {

inline constexpr const char* kLiveTranslateLabel = "live-translate";
inline constexpr const char* kLiveSubtitleLabel = "live-subtitle";

// The subtitle window's logical position on a monitor: centred, its bottom edge 96 logical
// pixels above the monitor's bottom (the full monitor, not its work area). None without a
// usable monitor.
std::optional<std::pair<double, double>> subtitle_window_position(
    const std::optional<MonitorInfo>& monitor);

// Brings an existing window forward (unminimise, show, focus); false when there is none.
bool focus_existing_window(App& app, const std::string& label);

// The settings both live windows share: transparent, no native title bar, drop shadow on.
WindowSpec build_app_window(const std::string& label, const std::string& page,
                            const std::string& title);

// The complete settings of each window in the given interface language (true: English).
WindowSpec live_translate_window_spec(bool english);
WindowSpec live_subtitle_window_spec(bool english, const std::optional<MonitorInfo>& monitor);

// The destroyed event of the live-translate window: closes the subtitle window and stops live
// translation (a running translate_texts batch keeps its server).
void on_live_translate_window_event(App& app, LiveTranslateState& state);

// Open the window or bring it forward; a failed build answers the shell's own text.
Status open_live_translate_window(App& app, LiveTranslateState& state);
Status open_live_subtitle_window(App& app);

void register_live_window_commands(CommandTable& table);

}  // namespace mv
