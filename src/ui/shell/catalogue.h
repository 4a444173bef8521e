#pragma once
// Every area's command and event table, in router order. The catalogue
// generator writes the page's typed catalogue from this list; a screen that
// gains commands adds its table here.

#include <array>

#include "ui/inbox/inbox_tables.h"
#include "ui/player/player_tables.h"
#include "ui/shell/command_table.h"
#include "ui/listen/listen_tables.h"
#include "ui/shell/shell_tables.h"
#include "ui/art/art_tables.h"
#include "ui/setup/setup_tables.h"
#include "ui/mini/mini_tables.h"
#include "ui/library/library_tables.h"

namespace tolvar::ui {

inline constexpr std::array<AreaTable, 10> kCatalogue = {{
    {"app", kAppCommandSpecs, kShellEventSpecs},
    {"bench", kBenchCommandSpecs, {}},
    {"hang", kHangCommandSpecs, {}},
    {"player", kPlayerCommandSpecs, kPlayerEventSpecs},
    {"listen", kListenCommandSpecs, kListenEventSpecs},
    {"setup", kSetupCommandSpecs, kSetupEventSpecs},
    {"art", kArtCommandSpecs, {}},
    {"mini", kMiniCommandSpecs, {}},
    {"library", kLibraryCommandSpecs, kLibraryEventSpecs},
    {"inbox", kInboxCommandSpecs, kInboxEventSpecs},
}};

}  // namespace tolvar::ui
