#pragma once
// The first-run setup screen: the shell's setup cell and the "setup_"
// commands. The cell is set once, when start-up needs setup, and never
// cleared; while it is unset every command but the folder dialog answers
// the empty view.

#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/storage.h"
#include "ui/shell/area_event.h"

namespace tolvar::engine::settings {
class SetupState;
}

namespace tolvar::ui {

struct Areas;

struct SetupArea {
  std::mutex lock;
  std::shared_ptr<engine::settings::SetupState> state;
};

// Makes the setup for the resolved storage (unless one exists) and starts
// its model download. The page hears each change as "setup_changed"; once
// setup is done the shell relaunches.
void start_setup(const std::shared_ptr<Areas>& areas, engine::Storage storage, std::string base);
// The view the page shows: the setup's, or the empty view.
nlohmann::ordered_json setup_view_state(Areas& areas);
// The program is ending: the download stops where it is.
void exit_setup(Areas& areas);

// Takes the call when its name is one of the screen's commands.
bool dispatch_setup(Call call);

}  // namespace tolvar::ui
