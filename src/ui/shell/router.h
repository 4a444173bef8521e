#pragma once
// The command router: every front-end call reaches `route_command`, which
// hands it to the dispatcher of the first row whose prefix begins the
// command's name. The router keeps no state.

#include <span>
#include <string_view>
#include <vector>

#include "ui/shell/call.h"

namespace tolvar::ui {

struct RouteEntry {
  std::string_view prefix;
  // Takes the call by value; true when the full name is one of its commands.
  bool (*dispatcher)(Call call);
};

// "app_", "bench_", "hang_", then the nineteen screen areas.
std::vector<RouteEntry> router_table();

// True when a dispatcher took the call. False when no row matches or the
// matching row's dispatcher doesn't know the name (no later row is tried);
// the shell then rejects the call with `command_not_found`.
bool route_command(std::span<const RouteEntry> table, Call call);

// "Command {} not found".
std::string command_not_found(std::string_view name);

}  // namespace tolvar::ui
