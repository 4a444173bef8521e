#include "ui/art/art_area.h"

#include <array>

#include "ui/art/art_tables.h"
#include "ui/shell/call.h"
#include "ui/shell/dispatch.h"

namespace tolvar::ui {

namespace {

// The chooser itself comes with the cover-art work; until then its commands
// are known, checked, and answered with a plain refusal.
void not_yet(Call& call) { call.reject("not yet"); }

const std::array<CommandEntry, 6> kArtCommands = {{
    {kArtCommandSpecs[0], not_yet},
    {kArtCommandSpecs[1], not_yet},
    {kArtCommandSpecs[2], not_yet},
    {kArtCommandSpecs[3], not_yet},
    {kArtCommandSpecs[4], not_yet},
    {kArtCommandSpecs[5], not_yet},
}};

}  // namespace

bool dispatch_art(Call call) { return dispatch_among(kArtCommands, std::move(call)); }

}  // namespace tolvar::ui
