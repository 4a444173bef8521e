#pragma once
// The engine reaches the view preferences under its own namespace; the one
// owner of view.json is core/settings.

#include "core/settings/settings_sync.h"
#include "core/settings/view_prefs.h"

namespace tolvar::engine::settings {

using core::settings::data_dir;
using core::settings::set_account_hold;
using core::settings::set_view_pref;
using core::settings::set_view_pref_checked;
using core::settings::set_view_pref_number;
using core::settings::view_pref;
using core::settings::view_pref_number;
using core::settings::view_pref_write;
using core::settings::view_prefs_all;
using core::settings::write_view_pref_local;

}  // namespace tolvar::engine::settings
