// What the page of a window may call: the commands, the shell operations
// that exist, and those of them the window's permission list allows. The
// shell routes every bridge call through route_call before doing anything.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

struct Permissions {
  std::string window_label;                 // the window the list is bound to
  std::vector<std::string> commands;        // dispatcher commands, allowed without restriction
  std::vector<std::string> operations;      // every shell operation the bridge knows
  std::vector<std::string> allowed;         // the operations this window may call
};

enum class Route { Command, Operation, Refused };

struct RouteDecision {
  Route route = Route::Refused;
  std::string error;  // set when refused
};

// Names are matched exactly, case included.
RouteDecision route_call(const Permissions& permissions, std::string_view name);

}  // namespace corvane::shell
