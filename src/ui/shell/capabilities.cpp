#include "ui/shell/capabilities.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "base/log.h"

namespace tolvar::ui {

namespace {

struct PluginCatalogue {
  std::string_view plugin;
  // Commands of the plugin's default set, in the set's order.
  std::vector<std::string_view> defaults;
  // The plugin's other commands.
  std::vector<std::string_view> others;
};

std::vector<PluginCatalogue> catalogue() {
  return {
      {"app",
       {"version", "name", "identifier", "shell_version", "bundle_type", "supports_multiple_windows",
        "register_listener", "remove_listener"},
       {"app_hide", "app_show", "default_window_icon", "exit", "fetch_data_store_identifiers", "remove_data_store",
        "set_app_theme", "set_dock_visibility"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"},
       {}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {}},
      {"resources", {"close"}, {}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {}},
      {"webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
       {"create_webview", "create_webview_window", "clear_all_browsing_data", "print", "reparent", "webview_show",
        "webview_hide", "webview_close", "set_webview_size", "set_webview_position", "set_webview_focus",
        "set_webview_zoom", "set_webview_background_color", "set_webview_auto_resize"}},
      {"window",
       {"get_all_windows",    "scale_factor",      "inner_position",       "inner_size",
        "outer_position",     "outer_size",        "is_fullscreen",        "is_minimized",
        "is_maximized",       "is_focused",        "is_decorated",         "is_resizable",
        "is_maximizable",     "is_minimizable",    "is_closable",          "is_visible",
        "is_enabled",         "title",             "current_monitor",      "primary_monitor",
        "monitor_from_point", "available_monitors", "cursor_position",     "theme",
        "is_always_on_top",   "activity_name",     "scene_identifier",     "internal_toggle_maximize"},
       {"close",
        "minimize",
        "toggle_maximize",
        "start_dragging",
        "center",
        "create",
        "destroy",
        "hide",
        "show",
        "maximize",
        "unmaximize",
        "unminimize",
        "request_user_attention",
        "start_resize_dragging",
        "set_resizable",
        "set_maximizable",
        "set_minimizable",
        "set_closable",
        "set_title",
        "set_decorations",
        "set_shadow",
        "set_effects",
        "set_always_on_top",
        "set_always_on_bottom",
        "set_visible_on_all_workspaces",
        "set_content_protected",
        "set_size",
        "set_min_size",
        "set_max_size",
        "set_size_constraints",
        "set_position",
        "set_fullscreen",
        "set_simple_fullscreen",
        "set_focus",
        "set_focusable",
        "set_skip_taskbar",
        "set_cursor_grab",
        "set_cursor_visible",
        "set_cursor_icon",
        "set_cursor_position",
        "set_ignore_cursor_events",
        "set_icon",
        "set_progress_bar",
        "set_badge_count",
        "set_badge_label",
        "set_overlay_icon",
        "set_title_bar_style",
        "set_theme",
        "set_background_color",
        "set_enabled",
        "set_traffic_light_position"}},
  };
}

// The order in which the core default set names the plugin defaults.
constexpr std::array<std::string_view, 9> kCoreDefaultOrder = {"path",  "event",     "window", "webview", "app",
                                                               "image", "resources", "menu",   "tray"};

// "core:window:allow-close" → {"core:window", "allow-close"}.
std::pair<std::string, std::string> split_permission(std::string_view full) {
  auto colon = full.rfind(':');
  if (colon == std::string_view::npos) return {std::string(), std::string(full)};
  return {std::string(full.substr(0, colon)), std::string(full.substr(colon + 1))};
}

// The catalogue and the grants are fixed when the program is built, so a name
// that resolves to nothing is a fault of this file; no partial table is used.
[[noreturn]] void catalogue_fault(const std::string& what) {
  base::log_line("ui: the shell's permission tables are broken: " + what);
  std::abort();
}

struct Resolver {
  const PermissionManifests& manifests;
  AccessAuthority& authority;
  const std::string& window;

  // "core:window" and "close" → "plugin:window|close".
  void grant(AccessTable& table, const std::string& key, const std::string& command) {
    table["plugin:" + key.substr(key.find(':') + 1) + "|" + command].push_back(CommandGrant{true, {window}, {}});
  }

  void expand(const std::string& key, const std::string& identifier, int depth) {
    if (depth > 8) catalogue_fault("permission sets nest too deep");
    auto found = manifests.find(key);
    if (found == manifests.end()) catalogue_fault("no permission manifest " + key);
    const auto& manifest = found->second;
    if (identifier == manifest.default_set.identifier) {
      for (const auto& member : manifest.default_set.permissions) {
        if (member.find(':') == std::string::npos) {
          expand(key, member, depth + 1);
        } else {
          auto [member_key, member_id] = split_permission(member);
          expand(member_key, member_id, depth + 1);
        }
      }
      return;
    }
    for (const auto& command : manifest.commands) {
      auto allow = allow_permission(command);
      if (identifier == allow) return grant(authority.allowed, key, command);
      if (identifier == "deny-" + allow.substr(6)) return grant(authority.denied, key, command);
    }
    catalogue_fault("no permission " + key + ":" + identifier);
  }
};

}  // namespace

std::string allow_permission(std::string_view command) {
  std::string id = "allow-";
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

PermissionManifests permission_manifests() {
  PermissionManifests manifests;
  PermissionManifest core;
  core.default_set.identifier = "default";
  for (auto plugin : kCoreDefaultOrder) core.default_set.permissions.push_back("core:" + std::string(plugin) + ":default");
  manifests.emplace("core", std::move(core));
  for (const auto& entry : catalogue()) {
    PermissionManifest manifest;
    manifest.default_set.identifier = "default";
    for (auto command : entry.defaults) {
      manifest.commands.emplace_back(command);
      manifest.default_set.permissions.push_back(allow_permission(command));
    }
    for (auto command : entry.others) manifest.commands.emplace_back(command);
    manifests.emplace("core:" + std::string(entry.plugin), std::move(manifest));
  }
  return manifests;
}

std::vector<Capability> window_capabilities() {
  return {
      {"main",
       {"core:default", "core:window:allow-start-dragging", "core:window:allow-close", "core:window:allow-minimize",
        "core:window:allow-toggle-maximize"}},
      {"mini", {"core:default", "core:window:allow-start-dragging"}},
  };
}

AccessAuthority resolve_access(PermissionManifests manifests, const std::vector<Capability>& capabilities) {
  AccessAuthority authority;
  authority.manifests = std::move(manifests);
  for (const auto& capability : capabilities) {
    Resolver resolver{authority.manifests, authority, capability.window};
    for (const auto& permission : capability.permissions) {
      auto [key, id] = split_permission(permission);
      resolver.expand(key, id, 0);
    }
  }
  return authority;
}

bool plugin_call_allowed(const AccessAuthority& authority, std::string_view command, std::string_view window,
                         bool local_page) {
  if (authority.denied.contains(std::string(command))) return false;
  auto found = authority.allowed.find(std::string(command));
  if (found == authority.allowed.end()) return false;
  return std::ranges::any_of(found->second, [&](const CommandGrant& grant) {
    if (grant.local_only && !local_page) return false;
    return std::ranges::find(grant.windows, window) != grant.windows.end();
  });
}

}  // namespace tolvar::ui
