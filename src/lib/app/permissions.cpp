/*
 * Ties the permissions to the label that main_window sets.
 */
#include "app/permissions.h"

namespace corvane::app {

shell::Permissions main_window_permissions() { return shell::Permissions{"main"}; }

}  // namespace corvane::app
