// The window icon's pixels, generated at build time from the render of the
// application icon's source at 32 px (straight-alpha RGBA, rows top to bottom).
#pragma once

namespace corvane::app {

extern const int kWindowIconWidth;
extern const int kWindowIconHeight;
extern const unsigned char kWindowIconRgba[];

}  // namespace corvane::app
