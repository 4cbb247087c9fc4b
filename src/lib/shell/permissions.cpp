#include "shell/permissions.h"

namespace corvane::shell {

RouteDecision route_call(const Permissions& permissions, std::string_view name) {
  const calls::CallEntry* entry = calls::find_call(name);
  if (!entry) return {Route::Refused, "command " + std::string(name) + " not found", nullptr};
  // The table's permissions are those of window `main`, the only window there is.
  if (permissions.window_label != "main" || !entry->permitted_main)
    return {Route::Refused, std::string(name) + " is not allowed on window " + permissions.window_label, nullptr};
  return {entry->runner == calls::Runner::Command ? Route::Command : Route::Operation, {}, entry};
}

}  // namespace corvane::shell
