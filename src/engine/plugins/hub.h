#pragma once
// The plugin host's shared state that the rest of the engine asks: which
// running plugins hold which permissions. The host installs its hub when it
// starts; until then there is none and no plugin holds anything.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar::engine::plugins {

struct PluginHub {
  // Whether the host restricts plugins for now; restricted plugins lose
  // "inbox:write" and "library:share".
  std::function<bool(std::string_view permission)> restricted;
  // Taken before `connection_lock` wherever both are held.
  std::mutex plugin_lock;
  std::map<std::string, std::vector<std::string>> granted;
  std::mutex connection_lock;
  std::set<std::string> connected;
};

// The running host's hub; none before the host starts.
std::shared_ptr<PluginHub> plugin_hub();
void set_plugin_hub(std::shared_ptr<PluginHub> hub);

// The ids of the connected plugins granted `permission`, in no set order.
std::vector<std::string> plugins_holding_permission(PluginHub& hub, std::string_view permission);

}  // namespace tolvar::engine::plugins
