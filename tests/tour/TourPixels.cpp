/*
 * Decodes an image file through GDK into straight RGBA, then scores how closely part of a
 * screenshot matches an icon. Both pictures need the same conversion, because the score subtracts
 * their colour bytes directly. One that failed to load has zero width and scores 255, the worst
 * mismatch, on either side.
 */
#include "tests/tour/TourPixels.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace demo {

bool Picture::load(const std::string& path) {
  *this = {};
  GdkTexture* texture = gdk_texture_new_from_filename(path.c_str(), nullptr);
  if (!texture) return false;
  width = gdk_texture_get_width(texture);
  height = gdk_texture_get_height(texture);
  // Premultiplied B, G, R, A (native order on this little-endian machine) into plain R, G, B, A.
  std::vector<unsigned char> bgra(static_cast<std::size_t>(width) * height * 4);
  gdk_texture_download(texture, bgra.data(), static_cast<gsize>(width) * 4);
  rgba.resize(bgra.size());
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    const unsigned alpha = bgra[i + 3];
    auto plain = [&](unsigned char c) {
      // Undoes premultiplication, rounding to nearest: c = 64 at alpha 128 gives (16320 + 64) /
      // 128 = 128. Alpha 0 would divide by zero, so it yields 0.
      return static_cast<unsigned char>(alpha ? std::min(255u, (c * 255u + alpha / 2) / alpha) : 0);
    };
    rgba[i] = plain(bgra[i + 2]);
    rgba[i + 1] = plain(bgra[i + 1]);
    rgba[i + 2] = plain(bgra[i]);
    rgba[i + 3] = static_cast<unsigned char>(alpha);
  }
  g_object_unref(texture);
  return true;
}

double iconDifference(const Picture& screenshot, platform::Rect region, const Picture& icon) {
  const int x0 = static_cast<int>(std::lround(region.x)), y0 = static_cast<int>(std::lround(region.y));
  const int w = static_cast<int>(std::lround(region.width)), h = static_cast<int>(std::lround(region.height));
  if (w <= 0 || h <= 0 || icon.width <= 0 || x0 < 0 || y0 < 0 || x0 + w > screenshot.width ||
      y0 + h > screenshot.height)
    return 255;
  double total = 0;
  long counted = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Nearest-pixel scaling: with a 64-pixel icon and w = 32, x = 31 reads column 62, so the
      // index stays inside the icon.
      const unsigned char* want = icon.at(x * icon.width / w, y * icon.height / h);
      if (want[3] < 230) continue;  // edges blend with what is below
      const unsigned char* got = screenshot.at(x0 + x, y0 + y);
      for (int c = 0; c < 3; ++c) total += std::abs(static_cast<int>(want[c]) - static_cast<int>(got[c]));
      counted += 3;
    }
  }
  return counted ? total / static_cast<double>(counted) : 255;
}

}  // namespace demo
