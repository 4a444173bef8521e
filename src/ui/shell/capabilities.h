#pragma once
// What the pages of the two windows may ask of the shell's own built-in
// commands ("plugin:<plugin>|<command>"). The program's own commands are not
// among them: they go to the command router from either window, whatever
// these tables say.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar::ui {

struct PermissionSet {
  std::string identifier;
  // Full permission names ("core:path:default") or identifiers of this manifest.
  std::vector<std::string> permissions;
};

// The permission catalogue of one plugin key: a default set, and for every
// command an "allow-" and a "deny-" permission (underscores written as
// hyphens).
struct PermissionManifest {
  PermissionSet default_set;
  std::vector<std::string> commands;
};

// Keyed and ordered by manifest key ("core", "core:app", ...).
using PermissionManifests = std::map<std::string, PermissionManifest>;

// One window's grants: full permission names.
struct Capability {
  std::string window;
  std::vector<std::string> permissions;
};

struct CommandGrant {
  // Only the window's local pages may call; no remote address may.
  bool local_only = true;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

// Keyed by "plugin:<plugin>|<command>"; the grant for "main" before "mini".
using AccessTable = std::map<std::string, std::vector<CommandGrant>>;

struct AccessAuthority {
  PermissionManifests manifests;
  AccessTable allowed;
  AccessTable denied;
};

// The shell's built-in catalogue: ten manifests.
PermissionManifests permission_manifests();
// "main", then "mini".
std::vector<Capability> window_capabilities();
// Expands every capability's permissions into grants per command.
AccessAuthority resolve_access(PermissionManifests manifests, const std::vector<Capability>& capabilities);

// "allow-start-dragging" for "start_dragging".
std::string allow_permission(std::string_view command);

// A page call of a built-in command: allowed only when a grant names the
// calling window and the page is one of ours.
bool plugin_call_allowed(const AccessAuthority& authority, std::string_view command, std::string_view window,
                         bool local_page);

}  // namespace tolvar::ui
