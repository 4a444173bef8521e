#pragma once
// Which settings travel to the user's other devices through the op-log.

#include <string_view>

namespace tolvar::sync::oplog {

// True when the (section, key) pair travels by settings sync: every key of
// "set:view" and "set:ui" but the ones that belong to this device, every key
// of "set:sources", and of "set:account" only "hands_off". Plugin sections
// travel once the plugin host says which of their keys may; until then none.
bool is_synced_setting(std::string_view section, std::string_view key);

}  // namespace tolvar::sync::oplog
