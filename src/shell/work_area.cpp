/*
 * Settles the window's width and height first and then its corner, since how far the corner must
 * move depends on the fitted side.
 */
#include "shell/work_area.h"

#include <algorithm>

namespace mv::shell {

namespace {

// One axis: the side, then its start inside [start, start + length).
double fit_side(double side, double minimum, double length) {
  // The minimum is applied last and so wins: side 900, minimum 400, length 300 gives 400.
  return std::max(minimum, std::min(side, length));
}

double fit_start(double at, double side, double start, double length) {
  // A side of 400 in a length of 300 from 0 caps the start at -100, which the outer max lifts to
  // 0.
  return std::max(start, std::min(at, start + length - side));
}

}  // namespace

WindowPlace fit_in_work_area(const Area& work_area, WindowPlace asked, double min_width,
                             double min_height) {
  if (!(work_area.width > 0 && work_area.height > 0)) return asked;
  WindowPlace out = asked;
  out.width = fit_side(asked.width, min_width, work_area.width);
  out.height = fit_side(asked.height, min_height, work_area.height);
  if (asked.position) {
    out.position =
        std::pair{fit_start(asked.position->first, out.width, work_area.x, work_area.width),
                  fit_start(asked.position->second, out.height, work_area.y, work_area.height)};
  }
  return out;
}

}  // namespace mv::shell
