#pragma once
// The preference writers that note a change for the user's other devices.

#include "core/settings/settings_sync.h"
#include "engine/settings/view_prefs.h"

namespace tolvar::engine::settings {

using core::settings::settings_sync_note;

}  // namespace tolvar::engine::settings
