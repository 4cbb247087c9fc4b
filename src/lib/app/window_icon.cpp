#include "app/window_icon.h"

#include <algorithm>
#include <cmath>

namespace corvane::app {

namespace {

// Coverage of pixel (x, y) by a shape, sampled 4 x 4 so edges are smooth.
template <typename Inside>
double coverage(int x, int y, Inside inside) {
  int hits = 0;
  for (int sy = 0; sy < 4; ++sy)
    for (int sx = 0; sx < 4; ++sx)
      if (inside(x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0)) ++hits;
  return hits / 16.0;
}

bool in_rounded_square(double px, double py) {
  const double lo = 1.0, hi = 31.0, r = 7.0;
  if (px < lo || px > hi || py < lo || py > hi) return false;
  const double cx = std::clamp(px, lo + r, hi - r), cy = std::clamp(py, lo + r, hi - r);
  return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
}

bool in_glyph(double px, double py) {
  // Arrow head: a triangle with its tip at (16, 6) and base at y = 15.
  if (py >= 6.0 && py <= 15.0 && std::abs(px - 16.0) <= (py - 6.0) * 0.85) return true;
  // Arrow shaft.
  if (px >= 13.5 && px <= 18.5 && py >= 14.0 && py <= 21.0) return true;
  // Tray: a bar with two raised ends.
  if (py >= 23.0 && py <= 26.0 && px >= 7.0 && px <= 25.0) return true;
  if (py >= 19.0 && py <= 26.0 && ((px >= 7.0 && px <= 10.0) || (px >= 22.0 && px <= 25.0))) return true;
  return false;
}

}  // namespace

shell::Icon draw_window_icon() {
  shell::Icon icon;
  icon.width = 32;
  icon.height = 32;
  icon.rgba.assign(32 * 32 * 4, 0);
  const double tile[3] = {0x2b, 0x6c, 0xd9};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const double a = coverage(x, y, in_rounded_square);
      const double g = coverage(x, y, in_glyph);
      std::uint8_t* px = &icon.rgba[(y * 32 + x) * 4];
      for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(std::lround(tile[c] * (1.0 - g) + 255.0 * g));
      px[3] = static_cast<std::uint8_t>(std::lround(255.0 * a));
    }
  }
  return icon;
}

}  // namespace corvane::app
