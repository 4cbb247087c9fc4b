// The 32 x 32 RGBA window icon, drawn in code: a rounded blue tile with a
// white upward arrow over a tray.
#pragma once

#include "shell/description.h"

namespace corvane::app {

shell::Icon draw_window_icon();

}  // namespace corvane::app
