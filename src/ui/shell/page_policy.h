#pragma once
// What the window's web view may load, apart from GTK so it can be tested
// alone. The page needs nothing from the network: it is served from
// tolvar://localhost, calls the back end through ipc://localhost and shows
// covers through tolvar-cover:. So the main frame never leaves our pages (a
// link, a script or a dropped file can't take the window elsewhere), no
// page opens a window of its own, and every http(s) load is blocked by a
// content filter, whatever the page asks.

#include <string_view>

#include "base/env.h"

namespace tolvar::ui {

enum class Navigation { Follow, Drop };

// A navigation of any frame of the view to `uri`: only our own pages (and
// the empty page a new frame starts with) are followed.
Navigation navigation_policy(std::string_view uri);

// The content-filter rules (WebKit's JSON rule list) that block http(s).
std::string_view blocked_loads_rules();

// The web inspector is there only when TOLVAR_DEVTOOLS is "1".
bool devtools_enabled(const base::Env& env);

}  // namespace tolvar::ui
