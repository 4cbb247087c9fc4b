// The page in window `main` may call what the call table permits to it: the
// four commands, reading, dialogs, opening addresses and the key store, never
// changing the window.
#pragma once

#include "shell/permissions.h"

namespace corvane::app {

shell::Permissions main_window_permissions();

}  // namespace corvane::app
