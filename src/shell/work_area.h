// Where a new window goes on its monitor, kept free of GTK so that it can be tested on its own.
#pragma once

#include <optional>
#include <utility>

namespace mv::shell {

// A rectangle in logical pixels.
struct Area {
  double x = 0, y = 0, width = 0, height = 0;
};

struct WindowPlace {
  double width = 0, height = 0;
  std::optional<std::pair<double, double>> position;  // none: centred by the window system
};

// Fits a window of the asked size (and top-left corner, when given) into the monitor's work
// area: each side shrinks to the area, but never below its minimum, and the corner moves left or
// up as far as the window would run past the area's right or bottom edge, never past its left or
// top edge. A window that fits stays as asked.
WindowPlace fit_in_work_area(const Area& work_area, WindowPlace asked, double min_width,
                             double min_height);

}  // namespace mv::shell
