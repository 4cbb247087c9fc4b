// What the page in window `main` may call: the four commands and the key
// store without restriction; of the shell's operations only the permitted
// ones (reading, dialogs, opening addresses) — never changing the window.
#pragma once

#include "shell/permissions.h"

namespace corvane::app {

// Every bridge operation the shell offers, by name.
const std::vector<std::string>& shell_operations();

shell::Permissions main_window_permissions();

}  // namespace corvane::app
