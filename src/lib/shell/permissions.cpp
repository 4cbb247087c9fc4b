#include "shell/permissions.h"

#include <algorithm>

namespace corvane::shell {

namespace {
bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}
}  // namespace

RouteDecision route_call(const Permissions& permissions, std::string_view name) {
  if (contains(permissions.commands, name)) return {Route::Command, {}};
  if (contains(permissions.operations, name)) {
    if (contains(permissions.allowed, name)) return {Route::Operation, {}};
    return {Route::Refused, std::string(name) + " is not allowed on window " + permissions.window_label};
  }
  return {Route::Refused, "command " + std::string(name) + " not found"};
}

}  // namespace corvane::shell
