// Window appearance: background colour and title-bar style of one window.
#pragma once

#include <cstdint>
#include <string>

#include "core/app.h"
#include "core/dispatcher.h"

namespace mv {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// Glass: transparent. Otherwise opaque white for exactly "light", opaque black for any other
// theme.
Rgba window_background(const std::string& theme, bool glass);

// This system has no glass material behind windows: a transparent background would show
// nothing, so glass counts as off and the theme's opaque colour applies. The overlay title
// bar has no counterpart (the pages draw their own title bar).
bool glass_supported();

// Asks the window for its appearance; never waits and reports nothing.
void apply_window_appearance(App& app, const std::string& label, const std::string& theme,
                             bool glass);

void register_window_appearance_commands(CommandTable& table);

}  // namespace mv
