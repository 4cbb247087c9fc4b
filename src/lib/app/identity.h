// Who the application is, and its one window: fixed values of this build.
#pragma once

#include "shell/description.h"

namespace corvane::app {

shell::Identity application_identity();
shell::WindowDescription main_window();

}  // namespace corvane::app
