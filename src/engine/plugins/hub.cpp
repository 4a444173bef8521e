#include "engine/plugins/hub.h"

#include <algorithm>

namespace tolvar::engine::plugins {

namespace {

std::mutex g_hub_lock;
std::shared_ptr<PluginHub> g_hub;

bool withheld_when_restricted(std::string_view permission) {
  return permission == "inbox:write" || permission == "library:share";
}

}  // namespace

std::shared_ptr<PluginHub> plugin_hub() {
  std::lock_guard lock(g_hub_lock);
  return g_hub;
}

void set_plugin_hub(std::shared_ptr<PluginHub> hub) {
  std::lock_guard lock(g_hub_lock);
  g_hub = std::move(hub);
}

std::vector<std::string> plugins_holding_permission(PluginHub& hub, std::string_view permission) {
  // Asked before either lock: the hook may look at the host's own state.
  const bool restricted = hub.restricted && hub.restricted(permission);
  std::vector<std::string> out;
  std::lock_guard plugins(hub.plugin_lock);
  std::lock_guard connections(hub.connection_lock);
  for (const auto& [id, granted] : hub.granted) {
    if (!hub.connected.contains(id)) continue;
    if (restricted && withheld_when_restricted(permission)) continue;
    if (std::find(granted.begin(), granted.end(), permission) != granted.end()) out.push_back(id);
  }
  return out;
}

}  // namespace tolvar::engine::plugins
