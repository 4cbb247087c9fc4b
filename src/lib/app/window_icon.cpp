/*
 * Copies the pixel table into an icon that owns its bytes; the table is declared without a length,
 * so width and height give it.
 */
#include "app/window_icon.h"

#include <cstddef>

#include "app/window_icon_pixels.h"

namespace corvane::app {

shell::Icon draw_window_icon() {
  shell::Icon icon;
  icon.width = kWindowIconWidth;
  icon.height = kWindowIconHeight;
  const std::size_t size = static_cast<std::size_t>(kWindowIconWidth) * kWindowIconHeight * 4;
  icon.rgba.assign(kWindowIconRgba, kWindowIconRgba + size);
  return icon;
}

}  // namespace corvane::app
