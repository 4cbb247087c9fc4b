// The 32 x 32 RGBA window icon: the application icon (data/com.corvane.uploader.svg)
// as rendered by the build, so window, dock and menus show the same picture.
#pragma once

#include "shell/description.h"

namespace corvane::app {

shell::Icon draw_window_icon();

}  // namespace corvane::app
