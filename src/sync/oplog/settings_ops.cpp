#include "sync/oplog/settings_ops.h"

#include <algorithm>
#include <array>

namespace tolvar::sync::oplog {

namespace {

// Folders, windows, this device's sound and one-off local state: a value that
// would be wrong, or unwelcome, on another computer.
constexpr std::array<std::string_view, 45> kDeviceLocal = {
    "music_root",      "inbox",          "library",          "music_folders",      "watch_folders",
    "protected_folders", "hands_off",    "share_hands_off",  "share_songs",        "todo_side_open",
    "todo_seen_at",    "todo_library_checked", "todo_carried", "galaxy_dock_open", "galaxy_cam_open",
    "galaxy_dock_opened", "galaxy_cam_opened", "vis_rack_open", "vis_rack_opened",  "normalise",
    "vis_fps",         "black_hole",     "black_hole_on",    "turn_speed",         "unbound",
    "window",          "window_size",    "window_pos",       "maximized",          "device_name",
    "volume",          "eq",             "shuffle",          "repeat",             "output_device",
    "pending_move",    "scan_on_start",  "settings_sync",    "storage_offered",    "phone_mp3_default",
    "phone_gate_paused", "account_hold", "new_inbox",        "musicbrainz",        "new_inbox_on",
};

}  // namespace

bool is_synced_setting(std::string_view section, std::string_view key) {
  if (section == "set:view" || section == "set:ui") {
    return std::find(kDeviceLocal.begin(), kDeviceLocal.end(), key) == kDeviceLocal.end();
  }
  if (section == "set:sources") return true;
  if (section == "set:account") return key == "hands_off";
  return false;
}

}  // namespace tolvar::sync::oplog
