#pragma once
// Pixels of screenshots and artwork, for the tour's checks of what is on screen.
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace demo {

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;  // row by row, 4 bytes a pixel
  // Reads a PNG; false (and an empty picture) when it cannot.
  bool load(const std::string& path);
  const unsigned char* at(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

// The mean colour difference (0-255) between `icon`, scaled to `region`, and the
// screenshot there, over the pixels the icon covers (nearly opaque ones); 255
// when the region is outside the screenshot or the icon has no such pixel.
double iconDifference(const Picture& screenshot, platform::Rect region, const Picture& icon);

}  // namespace demo
