#include "ui/shell/router.h"

#include <fmt/format.h>

#include "ui/account/account_area.h"
#include "ui/art/art_area.h"
#include "ui/discover/discover_area.h"
#include "ui/feedback/feedback_area.h"
#include "ui/galaxy/galaxy_area.h"
#include "ui/inbox/inbox_area.h"
#include "ui/inbox2/inbox2_area.h"
#include "ui/library/library_area.h"
#include "ui/listen/listen_area.h"
#include "ui/listens/listens_area.h"
#include "ui/mini/mini_area.h"
#include "ui/player/player_area.h"
#include "ui/plugins/plugins_area.h"
#include "ui/presence/presence_area.h"
#include "ui/settings/settings_area.h"
#include "ui/setup/setup_area.h"
#include "ui/shell/app_commands.h"
#include "ui/shell/hang_watch.h"
#include "ui/tags/tags_area.h"
#include "ui/visualiser/visualiser_area.h"
#include "ui/visuals/visuals_area.h"

namespace tolvar::ui {

std::vector<RouteEntry> router_table() {
  return {
      {"app_", dispatch_app},
      {"bench_", dispatch_bench},
      {"hang_", dispatch_hang},
      {"player_", dispatch_player},
      {"library_", dispatch_library},
      {"inbox_", dispatch_inbox},
      {"inbox2_", dispatch_inbox2},
      {"tags_", dispatch_tags},
      {"settings_", dispatch_settings},
      {"galaxy_", dispatch_galaxy},
      {"account_", dispatch_account},
      {"listen_", dispatch_listen},
      {"presence_", dispatch_presence},
      {"setup_", dispatch_setup},
      {"art_", dispatch_art},
      {"visuals_", dispatch_visuals},
      {"visualiser_", dispatch_visualiser},
      {"feedback_", dispatch_feedback},
      {"discover_", dispatch_discover},
      {"mini_", dispatch_mini},
      {"plugins_", dispatch_plugins},
      {"listens_", dispatch_listens},
  };
}

bool route_command(std::span<const RouteEntry> table, Call call) {
  const std::string_view name = call.name();
  for (const auto& row : table) {
    if (name.starts_with(row.prefix)) return row.dispatcher(std::move(call));
  }
  return false;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace tolvar::ui
