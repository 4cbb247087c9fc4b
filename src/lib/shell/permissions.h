// What the page of a window may call, read from the call table: its commands
// and those shell operations the table permits to window `main`. The shell
// routes every bridge call through route_call before doing anything.
#pragma once

#include <string>
#include <string_view>

#include "calls/call_table.h"

namespace corvane::shell {

struct Permissions {
  std::string window_label;  // the window the list is bound to
};

enum class Route { Command, Operation, Refused };

struct RouteDecision {
  Route route = Route::Refused;
  std::string error;                        // set when refused
  const calls::CallEntry* entry = nullptr;  // set when not refused
};

// Names are matched exactly, case included.
RouteDecision route_call(const Permissions& permissions, std::string_view name);

}  // namespace corvane::shell
