/*
 * Plain value types for positions, frames and colors, compared field by field with exact equality,
 * which View::setFrame relies on to skip unchanged frames.
 */
#pragma once

namespace platform {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  // Alpha defaults to 0, so a default Color equals clear(), not black().
  double alpha = 0;
  bool operator==(const Color&) const = default;
  static Color clear() { return {0, 0, 0, 0}; }
  static Color black() { return {0, 0, 0, 1}; }
  static Color white() { return {1, 1, 1, 1}; }
};

}  // namespace platform
